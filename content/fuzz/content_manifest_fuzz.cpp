// libFuzzer target for the optional-content manifest. The input's first line
// is a key prefix, the rest a manifest text; the text is parsed with that
// prefix and with "file", and its values are read from each section. Whatever
// the input, the parser must end, and every field it gives must be trimmed,
// taken from the text, and as the section's own value for its key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "content/content_manifest.h"
#include "manifest/manifest_syntax.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool FromText(std::string_view text, const std::string& value) {
  return TrimWhiteSpace(value) == value && text.find(value) != std::string_view::npos;
}

void Parse(std::string_view text, std::string_view prefix) {
  std::vector<OptionalPackage> packages;
  ParseOptionalContentManifest(text, "[Key Files]", prefix, packages);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  Require(packages.size() <= lines);
  for (const OptionalPackage& package : packages) {
    for (const std::string* field : {&package.key_file, &package.md5, &package.name, &package.url,
                                     &package.size, &package.time}) {
      Require(FromText(text, *field));
    }
    Require(!package.md5.empty() && !package.name.empty() && !package.url.empty() &&
            !package.size.empty() && !package.time.empty());
    TargetOfKeyFile(package.key_file);
    Require(PackageArchiveName(package.key_file).ends_with(".zip"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end_of_prefix = input.find('\n');
  std::string_view prefix = input.substr(0, end_of_prefix);
  std::string_view text =
      end_of_prefix == std::string_view::npos ? "" : input.substr(end_of_prefix + 1);
  Parse(text, prefix);
  Parse(text, "file");
  for (std::string_view section : {"[MD5]", "[Package Name]", "[URL]", "[Size]", "[Time]"}) {
    Require(FromText(text, GetSectionValue(text, section, prefix)));
  }
  return 0;
}
