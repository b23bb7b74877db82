/*
 * Implements the Ed25519ph key, signing and verifying calls on top of libsodium. The functions
 * that make, convert or check keys and both constructors run EnsureSodium first, so that the
 * library is set up before its other calls. Signer and verifier each keep a running hash state
 * behind a private State type, which keeps libsodium's types out of the header. Update feeds that
 * state; the signer's Final finishes it in place, while the verifier's Final works on a copy.
 */
#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "platform/ed25519.h"

namespace ravelin {

// The header writes these sizes as plain numbers; the calls below fill arrays of those sizes, so a
// mismatch has to stop the build.
static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == kEd25519PublicKeySize);
static_assert(crypto_sign_ed25519_SECRETKEYBYTES == kEd25519SecretKeySize);
static_assert(crypto_sign_ed25519_BYTES == kEd25519SignatureSize);

namespace {

// libsodium picks its implementations and opens the random source here; it
// may be called from several threads and more than once. Without it nothing
// is safe to use, so a failure (no random source at all) ends the program.
void EnsureSodium() {
  // A static local is initialised once even when several threads arrive together. sodium_init
  // returns 1 when the library was set up before, so only a negative result is a failure.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  static_cast<void>(ready);
}

}  // namespace

// Unlike a memset on memory about to go, sodium_memzero is not optimised away.
Ed25519SecretKey::~Ed25519SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }

Status NewEd25519KeyPair(Ed25519PublicKey& public_key, Ed25519SecretKey& secret_key) {
  EnsureSodium();
  if (crypto_sign_ed25519_keypair(public_key.bytes.data(), secret_key.bytes.data()) != 0) {
    return Status::Error(StatusCode::kOther, "making a key pair failed");
  }
  return Status::Ok();
}

Ed25519PublicKey PublicKeyOfSecretKey(const Ed25519SecretKey& secret_key) {
  EnsureSodium();
  Ed25519PublicKey public_key;
  crypto_sign_ed25519_sk_to_pk(public_key.bytes.data(), secret_key.bytes.data());
  return public_key;
}

bool IsConsistentSecretKey(const Ed25519SecretKey& secret_key) {
  EnsureSodium();
  // The whole pair is made anew from the seed and compared over all 64 bytes. The seed half
  // matches by construction, so a difference lies in the public half.
  unsigned char seed[crypto_sign_ed25519_SEEDBYTES];
  crypto_sign_ed25519_sk_to_seed(seed, secret_key.bytes.data());
  Ed25519PublicKey derived;
  Ed25519SecretKey rebuilt;
  crypto_sign_ed25519_seed_keypair(derived.bytes.data(), rebuilt.bytes.data(), seed);
  sodium_memzero(seed, sizeof seed);
  return sodium_memcmp(rebuilt.bytes.data(), secret_key.bytes.data(), rebuilt.bytes.size()) == 0;
}

struct Ed25519Signer::State {
  crypto_sign_ed25519ph_state sodium;
};

Ed25519Signer::Ed25519Signer() : state_(std::make_unique<State>()) {
  EnsureSodium();
  crypto_sign_ed25519ph_init(&state_->sodium);
}

Ed25519Signer::~Ed25519Signer() { sodium_memzero(state_.get(), sizeof *state_); }

void Ed25519Signer::Update(const void* bytes, size_t size) {
  crypto_sign_ed25519ph_update(&state_->sodium, static_cast<const unsigned char*>(bytes), size);
}

Ed25519Signature Ed25519Signer::Final(const Ed25519SecretKey& secret_key) {
  Ed25519Signature signature{};
  crypto_sign_ed25519ph_final_create(&state_->sodium, signature.data(), nullptr,
                                     secret_key.bytes.data());
  return signature;
}

struct Ed25519Verifier::State {
  crypto_sign_ed25519ph_state sodium;
};

Ed25519Verifier::Ed25519Verifier() : state_(std::make_unique<State>()) {
  EnsureSodium();
  crypto_sign_ed25519ph_init(&state_->sodium);
}

Ed25519Verifier::~Ed25519Verifier() = default;

void Ed25519Verifier::Update(const void* bytes, size_t size) {
  crypto_sign_ed25519ph_update(&state_->sodium, static_cast<const unsigned char*>(bytes), size);
}

bool Ed25519Verifier::Final(const Ed25519Signature& signature,
                            const Ed25519PublicKey& public_key) const {
  // Finishing takes the hash's state apart; a copy keeps the fed message for
  // the next key.
  crypto_sign_ed25519ph_state finished;
  std::memcpy(&finished, &state_->sodium, sizeof finished);
  return crypto_sign_ed25519ph_final_verify(&finished, signature.data(), public_key.bytes.data()) ==
         0;
}

}  // namespace ravelin
