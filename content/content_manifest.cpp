/*
 * Reads a sectioned "key=value" text that lists optional packages and derives the names and target
 * folders that go with them. The parser walks the keys of one section and uses each key's name to
 * look up the package's other values under fixed headers, so one package is spread over several
 * sections. Headers and keys are found by plain, case-sensitive substring search, and when a
 * header occurs more than once the last one counts. The functions keep no state between calls.
 */
#include "content/content_manifest.h"

#include "manifest/manifest_syntax.h"
#include "platform/ascii.h"

namespace ravelin {
namespace {

// The position of the last occurrence of `header`: each search after a hit
// starts again from the first "\n" after it.
size_t FindLastHeader(std::string_view text, std::string_view header) {
  size_t last = std::string_view::npos;
  size_t at = text.find(header);
  while (at != std::string_view::npos) {
    last = at;
    const size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) break;
    at = text.find(header, line_end);
  }
  return last;
}

// Cuts four characters whether or not they are an extension; a shorter name gives an empty view.
// The result points into `name`.
std::string_view WithoutLastFour(std::string_view name) {
  return name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
}

}  // namespace

// Appends to `packages` without clearing it. Without the header the search starts at the beginning
// of the text. A key is read only if some "[" follows it, so the listed section has to stand
// before another one.
void ParseOptionalContentManifest(std::string_view text, std::string_view header,
                                  std::string_view key_prefix,
                                  std::vector<OptionalPackage>& packages) {
  const size_t header_at = FindLastHeader(text, header);
  const size_t start = header_at == std::string_view::npos ? 0 : header_at;
  size_t key_at = text.find(key_prefix, start);
  // Where the search for the next section's "[" begins: after the header's
  // first character, then after the line last read.
  size_t bracket_from = start + 1;
  while (key_at != std::string_view::npos) {
    size_t line_end = text.find('\n', key_at);
    if (line_end == std::string_view::npos) line_end = text.size();
    const size_t bracket = text.find('[', bracket_from);
    // The key lies beyond the next header: it belongs to a later section.
    if (bracket == std::string_view::npos || bracket < key_at) return;
    // Skips the line just read, so a "[" inside a value is not taken for the next section's
    // header.
    bracket_from = line_end;

    // Starts at the prefix, not at the start of the line. With the prefix "Key", "Key1 = demo.mod"
    // gives the key name "Key1" and the key file "demo.mod".
    std::string_view line = text.substr(key_at, line_end - key_at);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      const std::string key_name(TrimWhiteSpace(line.substr(0, equals)));
      OptionalPackage package{
          .key_file = std::string(TrimWhiteSpace(line.substr(equals + 1))),
          .md5 = GetSectionValue(text, "[MD5]", key_name),
          .name = GetSectionValue(text, "[Package Name]", key_name),
          .url = GetSectionValue(text, "[URL]", key_name),
          .size = GetSectionValue(text, "[Size]", key_name),
          .time = GetSectionValue(text, "[Time]", key_name),
      };
      // GetSectionValue gives "" for a missing value, so a package that lacks one of these five is
      // left out and the walk goes on with the next key.
      if (!package.md5.empty() && !package.name.empty() && !package.url.empty() &&
          !package.size.empty() && !package.time.empty()) {
        packages.push_back(std::move(package));
      }
    }
    if (line_end >= text.size()) return;
    // A prefix that begins with "\n" ends its own line at once; the search
    // still moves on.
    key_at = text.find(key_prefix, line_end > key_at ? line_end : key_at + 1);
  }
}

// Takes the first occurrence of `key_name` after the last `header` and returns what follows the
// first "=" from there to the line's end, trimmed. Later "=" stay in the value: "Key1=a?b=c" gives
// "a?b=c". A missing header, key or "=" gives "", which callers cannot tell from an empty value.
std::string GetSectionValue(std::string_view text, std::string_view header,
                            std::string_view key_name) {
  const size_t header_at = FindLastHeader(text, header);
  if (header_at == std::string_view::npos) return "";
  const size_t key_at = text.find(key_name, header_at);
  if (key_at == std::string_view::npos) return "";
  size_t line_end = text.find('\n', key_at);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::string_view line = text.substr(key_at, line_end - key_at);
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "";
  return std::string(TrimWhiteSpace(line.substr(equals + 1)));
}

std::string OptionalContentManifestName(std::string_view edition_tag,
                                        std::string_view language_name) {
  return LowerCaseManifest("xq_" + OptionalContentRequestName(edition_tag, language_name) + ".txt");
}

// Keeps the case of its parts: "EN" and "English" give "EN_English_optional_content".
std::string OptionalContentRequestName(std::string_view edition_tag,
                                       std::string_view language_name) {
  return std::string(edition_tag) + "_" + std::string(language_name) + "_optional_content";
}

// Chooses by the last three characters in any case, without looking for a dot: "demo.MOD" goes to
// "modules\". An unknown ending gives a default ContentTarget.
ContentTarget TargetOfKeyFile(std::string_view key_file) {
  struct Ending {
    std::string_view ending;
    ContentTarget target;
  };
  static const Ending kEndings[] = {
      {"mod", {"modules\\", false}}, {"hak", {"hak\\", false}},    {"bmu", {"music\\", false}},
      {"erf", {"erf\\", false}},     {"bik", {"movies\\", false}}, {"bic", {"localvault\\", false}},
      {"txt", {"docs\\", true}},     {"htm", {"docs\\", true}},
  };
  // Without this, size() - 3 would wrap around for a short name and substr would throw.
  if (key_file.size() < 3) return {};
  const std::string_view ending = key_file.substr(key_file.size() - 3);
  for (const Ending& each : kEndings) {
    if (EqualsIgnoringAsciiCase(ending, each.ending)) return each.target;
  }
  return {};
}

// "demo.mod" gives "demo.zip"; PackageChecksumName cuts the name the same way, so the two differ
// only in their ending.
std::string PackageArchiveName(std::string_view key_file) {
  return std::string(WithoutLastFour(key_file)) + ".zip";
}

std::string PackageChecksumName(std::string_view key_file) {
  return std::string(WithoutLastFour(key_file)) + ".md5";
}

}  // namespace ravelin
