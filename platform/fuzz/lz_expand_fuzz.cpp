// libFuzzer target for the expansion of compressed pieces. An input whose
// first byte is even is a compressed file: its expansion either fails with an
// LZ error code, leaving the old destination whole and nothing beside it, or
// writes exactly the length its header declares. An odd first byte makes
// the rest the bytes of a piece: compressed by ravelin-compress's encoder and
// expanded again, they come back unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/fuzz/fuzz_folder.h"
#include "platform/lz_expand.h"
#include "tools/compress/szdd_writer.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const std::string& Folder() { return ravelin::fuzz::ProcessFolder("lz_expand_fuzz"); }

void Write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string source = Folder() + "/piece.ex_";
  const std::string destination = Folder() + "/piece.exe";
  Write(destination, "old");
  if (data[0] % 2 == 1) {
    Write(source, ravelin::CompressSzdd(rest));
    Require(ravelin::LzExpandFile(source, destination) == static_cast<int64_t>(rest.size()));
    Require(Read(destination) == rest);
    return 0;
  }
  Write(source, rest);
  int64_t result = ravelin::LzExpandFile(source, destination);
  if (result < 0) {
    Require(result >= ravelin::kLzErrorGlobalLock);
    Require(Read(destination) == "old");
  } else {
    // The length follows the signature, and in the usual header kind also
    // a format letter and the name's missing letter.
    size_t at = rest.starts_with("SZDD") ? 10 : 8;
    Require(rest.size() >= at + 4);
    uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) declared |= uint32_t{static_cast<uint8_t>(rest[at + i])} << 8 * i;
    Require(static_cast<uint64_t>(result) == declared);
    Require(Read(destination).size() == declared);
  }
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    (void)entry;
    ++entries;
  }
  Require(entries == 2);
  return 0;
}
