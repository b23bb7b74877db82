// libFuzzer target for the registry's text hives. The input is read as the
// hive file of each root; what parses is written out and read back, and
// must come back the same hive, in the same encoding: a hive the updater
// rewrites to change one value keeps every other.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry_hive.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    Hive hive;
    Status parsed = ParseHive(input, root, "fuzz.reg", hive);
    if (!parsed.ok()) {
      Require(parsed.code() == StatusCode::kCorrupt);
      Require(parsed.message().starts_with("fuzz.reg line "));
      Require(parsed.message().ends_with("; fix or remove this file"));
      continue;
    }
    std::string bytes;
    Require(WriteHive(hive, root, "fuzz.reg", bytes).ok());
    Hive again;
    Require(ParseHive(bytes, root, "fuzz.reg", again).ok());
    Require(again == hive);
    std::string bytes_again;
    Require(WriteHive(again, root, "fuzz.reg", bytes_again).ok());
    Require(bytes_again == bytes);
  }
  return 0;
}
