#pragma once

#include <gtest/gtest.h>

#include "platform/ed25519.h"

namespace ravelin::test_support {

// A key pair of a test's own, new for each object.
struct TestKeyPair {
  TestKeyPair() { EXPECT_TRUE(NewEd25519KeyPair(public_key, secret_key).ok()); }
  Ed25519PublicKey public_key;
  Ed25519SecretKey secret_key;
};

}  // namespace ravelin::test_support
