#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// Ed25519 signatures in their pre-hashed form (Ed25519ph, RFC 8032): the
// message is fed in pieces of any size and never held whole, so that a file
// is signed and checked a block at a time. The library behind it is set up
// once, on first use, from any thread.

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SecretKeySize = 64;
inline constexpr size_t kEd25519SignatureSize = 64;

struct Ed25519PublicKey {
  std::array<uint8_t, kEd25519PublicKeySize> bytes{};
  bool operator==(const Ed25519PublicKey&) const = default;
};

// The secret half: the 32-byte seed followed by the public key, as libsodium
// keeps it. Its bytes are wiped when it goes.
struct Ed25519SecretKey {
  std::array<uint8_t, kEd25519SecretKeySize> bytes{};
  ~Ed25519SecretKey();
};

using Ed25519Signature = std::array<uint8_t, kEd25519SignatureSize>;

// A new key pair from the system's random source.
Status NewEd25519KeyPair(Ed25519PublicKey& public_key, Ed25519SecretKey& secret_key);

// The public half kept in `secret_key`.
Ed25519PublicKey PublicKeyOfSecretKey(const Ed25519SecretKey& secret_key);

// True when the public half kept in `secret_key` is the one its seed makes:
// 64 bytes that are no key (a file of another kind) fail.
bool IsConsistentSecretKey(const Ed25519SecretKey& secret_key);

// Signs a message fed in pieces. One thread at a time; Final once.
class Ed25519Signer {
 public:
  Ed25519Signer();
  ~Ed25519Signer();
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  void Update(const void* bytes, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  Ed25519Signature Final(const Ed25519SecretKey& secret_key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks a signature over a message fed in pieces. One thread at a time.
// Final leaves the message as it was fed, so that it may be called once per
// key that could have signed it.
class Ed25519Verifier {
 public:
  Ed25519Verifier();
  ~Ed25519Verifier();
  Ed25519Verifier(const Ed25519Verifier&) = delete;
  Ed25519Verifier& operator=(const Ed25519Verifier&) = delete;

  void Update(const void* bytes, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // True when `signature` is `public_key`'s over the bytes fed so far.
  bool Final(const Ed25519Signature& signature, const Ed25519PublicKey& public_key) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ravelin
