// libFuzzer target for the manifest's signature line. The input is a
// manifest text as a host or a forged datagram may send it. Whatever the
// input, the reader must end, what it says the line covers must be the text
// before it (and what the strip leaves), no line it did not make may pass
// for one of its key's, and the text signed must read back as signed, at its
// time, covering the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/publisher_signature.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Key {
  Key() { Require(NewEd25519KeyPair(public_key, secret_key).ok()); }
  Ed25519PublicKey public_key;
  Ed25519SecretKey secret_key;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key key;
  const std::vector<Ed25519PublicKey> keys = {key.public_key};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kName = "xq_pc_autopatch.txt";

  const ManifestSignature read = CheckManifestSignature(text, kName, keys);
  Require(text.starts_with(read.covered));
  Require(StripManifestSignature(text) == read.covered);
  // The key is made afresh for this run: no input can carry its signature.
  Require(read.check != SignatureCheck::kValid);
  Require(read.time == 0);

  const int64_t time = static_cast<int64_t>(size) * 1000003;
  const std::string signed_text = SignManifest(text, kName, time, key.secret_key);
  const ManifestSignature back = CheckManifestSignature(signed_text, kName, keys);
  Require(back.check == SignatureCheck::kValid);
  Require(back.time == time);
  std::string covered(text);
  if (!covered.ends_with('\n')) covered += '\n';
  Require(back.covered == covered);
  Require(StripManifestSignature(signed_text) == covered);
  Require(CheckManifestSignature(signed_text, "xq_pc_english.txt", keys).check ==
          SignatureCheck::kMismatch);
  return 0;
}
