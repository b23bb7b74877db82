/*
 * Tests the signing code against the published RFC 8032 vector and against fresh key pairs. The
 * vector pins the exact signature bytes, while the other tests check that a changed signature,
 * another message, another key or a mismatched public half is turned down. The messages are cut
 * differently for signer and verifier, which shows that the cuts do not matter.
 */
#include "platform/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ravelin {
namespace {

// Turns each pair of hex digits into one byte: "83" at the start of kSeed becomes 0x83, which is
// 131. A text of the wrong length is reported by the check on its size.
template <size_t N>
std::array<uint8_t, N> FromHex(std::string_view hex) {
  std::array<uint8_t, N> bytes{};
  EXPECT_EQ(hex.size(), 2 * N);
  for (size_t i = 0; i < N; ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

// The Ed25519ph test vector of RFC 8032 (message "abc").
constexpr std::string_view kSeed =
    "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42";
constexpr std::string_view kPublic =
    "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf";
constexpr std::string_view kSignature =
    "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
    "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406";

// Puts the key together in libsodium's layout, seed in bytes 0 to 31 and public half in bytes 32
// to 63.
Ed25519SecretKey RfcSecretKey() {
  Ed25519SecretKey key;
  const auto seed = FromHex<32>(kSeed);
  const auto public_half = FromHex<32>(kPublic);
  std::copy(seed.begin(), seed.end(), key.bytes.begin());
  std::copy(public_half.begin(), public_half.end(), key.bytes.begin() + 32);
  return key;
}

TEST(Ed25519Test, SignsAndChecksTheRfcVectorFedInPieces) {
  const Ed25519SecretKey secret = RfcSecretKey();
  ASSERT_TRUE(IsConsistentSecretKey(secret));
  const Ed25519PublicKey public_key{FromHex<32>(kPublic)};
  EXPECT_EQ(PublicKeyOfSecretKey(secret), public_key);

  Ed25519Signer signer;
  signer.Update("a");
  // An empty piece must leave the hash as it was.
  signer.Update("");
  signer.Update("bc");
  const Ed25519Signature signature = signer.Final(secret);
  EXPECT_EQ(signature, (FromHex<64>(kSignature)));

  Ed25519Verifier verifier;
  verifier.Update("ab");
  verifier.Update("c");
  EXPECT_TRUE(verifier.Final(signature, public_key));
  Ed25519Signature altered = signature;
  altered[10] ^= 1;
  EXPECT_FALSE(verifier.Final(altered, public_key));
  // The message fed stays for the next key.
  EXPECT_TRUE(verifier.Final(signature, public_key));

  Ed25519Verifier other_message;
  other_message.Update("abd");
  EXPECT_FALSE(other_message.Final(signature, public_key));
}

TEST(Ed25519Test, NewKeyPairsSignAndDifferFromEachOther) {
  Ed25519PublicKey public_a, public_b;
  Ed25519SecretKey secret_a, secret_b;
  ASSERT_TRUE(NewEd25519KeyPair(public_a, secret_a).ok());
  ASSERT_TRUE(NewEd25519KeyPair(public_b, secret_b).ok());
  EXPECT_NE(public_a, public_b);
  EXPECT_TRUE(IsConsistentSecretKey(secret_a));
  EXPECT_EQ(PublicKeyOfSecretKey(secret_a), public_a);

  Ed25519Signer signer;
  signer.Update(std::string(100000, 'x'));
  const Ed25519Signature signature = signer.Final(secret_a);
  Ed25519Verifier verifier;
  verifier.Update(std::string(100000, 'x'));
  EXPECT_TRUE(verifier.Final(signature, public_a));
  EXPECT_FALSE(verifier.Final(signature, public_b));
}

TEST(Ed25519Test, SecretKeyWhosePublicHalfIsNotItsSeedsIsRefused) {
  Ed25519SecretKey secret = RfcSecretKey();
  // Byte 40 lies in the public half, so the seed is untouched and still makes the original public
  // key.
  secret.bytes[40] ^= 1;
  EXPECT_FALSE(IsConsistentSecretKey(secret));
  Ed25519SecretKey zeros;
  EXPECT_FALSE(IsConsistentSecretKey(zeros));
}

}  // namespace
}  // namespace ravelin
