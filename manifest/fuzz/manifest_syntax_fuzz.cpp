// libFuzzer target for the manifest syntax. The input's first line is a key,
// the rest a manifest text; both are read with that key and with the keys of
// the game manifest, before and after lower-casing. Whatever the input, the
// readers must end, and every value must be trimmed, taken from the text and
// no more than one per line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest_syntax.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsTrimmed(std::string_view value) { return TrimWhiteSpace(value) == value; }

void ReadWithKey(std::string_view text, std::string_view key) {
  std::string value = "stale";
  GetManifestValue(text, key, value);
  Require(IsTrimmed(value));
  Require(text.find(value) != std::string_view::npos);

  std::vector<std::string> values;
  GetManifestValues(text, key, values);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  Require(values.size() <= lines);
  for (const std::string& each : values) {
    Require(IsTrimmed(each));
    Require(text.find(each) != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end_of_key = input.find('\n');
  std::string_view key = input.substr(0, end_of_key);
  std::string_view text = end_of_key == std::string_view::npos ? "" : input.substr(end_of_key + 1);

  const std::string lower = LowerCaseManifest(text);
  Require(lower.size() == text.size());
  for (std::string_view manifest : {text, std::string_view(lower)}) {
    ReadWithKey(manifest, key);
    ReadWithKey(manifest, "site");
    ReadWithKey(manifest, "latestgameversion");
    ReadWithKey(manifest, "latestautopatcherversion ");
  }
  return 0;
}
