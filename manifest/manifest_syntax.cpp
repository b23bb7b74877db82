/*
 * Searches the manifest text through string views, so nothing is copied until a value goes into
 * the caller's string or list. Both lookups take the line from the key onward, not from its
 * beginning. An "=" in front of the key is therefore never looked at.
 */
#include "manifest/manifest_syntax.h"

#include "platform/ascii.h"

namespace ravelin {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

}  // namespace

void GetManifestValue(std::string_view text, std::string_view key, std::string& output) {
  // Cleared before the search, so a miss leaves it empty; `text` and `key` must not view `output`.
  output.clear();
  const size_t start = text.find(key);
  if (start == std::string_view::npos) return;
  const size_t end = text.find('\n', start);
  if (end == std::string_view::npos) return;
  std::string_view line = text.substr(start, end - start);
  const size_t equals = line.find('=');
  if (equals != std::string_view::npos) line.remove_prefix(equals + 1);
  output = TrimWhiteSpace(line);
}

void GetManifestValues(std::string_view text, std::string_view key,
                       std::vector<std::string>& values) {
  size_t start = text.find(key);
  while (start != std::string_view::npos) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return;
    std::string_view line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      values.emplace_back(TrimWhiteSpace(line.substr(equals + 1)));
    }
    // A key that begins with "\n" ends its own line at once; the search
    // still moves on.
    start = text.find(key, end > start ? end : start + 1);
  }
}

std::string LowerCaseManifest(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = FoldAsciiCase(c);
  return lower;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhiteSpace);
  // `last` is inclusive, hence the + 1: in " a b " `first` is 1 and `last` is 3, which gives 3
  // characters.
  return text.substr(first, last - first + 1);
}

}  // namespace ravelin
