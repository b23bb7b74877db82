#include "ui/rules/updater_config.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include "core/event_log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {
namespace {

enum Section { kText, kUrl, kLeft, kTop, kColour, kBackgroundColour, kSectionCount };

constexpr std::array<std::string_view, kSectionCount> kSectionNames = {
    "[Text]", "[URL]", "[Left]", "[Top]", "[Color]", "[BGColor]"};

// Links are numbered with at most this many digits: a file would need a
// billion complete links before the list ends here instead of at its end.
constexpr size_t kMaxLinkNumberDigits = 9;

constexpr std::string_view kLinkKey = "link";

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The number at the start of `text` as atoi reads it: leading white space,
// an optional sign, the digits that follow; 0 without digits. Out of range
// it stops at the nearest int.
int LeadingNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsWhiteSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  constexpr int64_t kLimit = int64_t{INT_MAX} + 1;
  int64_t value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    value = std::min(value * 10 + (text[at] - '0'), kLimit);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The section that the header line `line` starts: one of the six, or
// kSectionCount for any other.
int SectionOf(std::string_view line) {
  for (int section = 0; section < kSectionCount; ++section) {
    if (EqualsIgnoringCase(line, kSectionNames[section])) return section;
  }
  return kSectionCount;
}

// Calls `found(n)` for each link n whose key "link" + n the line holds,
// possibly more than once for one n. The key of n is in the line exactly
// where "link" is followed by digits that begin with n's decimal form:
// "link105" holds the keys of links 1, 10 and 105, "link05" only link 0's.
template <typename Found>
void ForEachLinkKey(std::string_view line, Found found) {
  for (size_t at = line.find(kLinkKey); at != std::string_view::npos;
       at = line.find(kLinkKey, at + kLinkKey.size())) {
    size_t digit = at + kLinkKey.size();
    if (digit < line.size() && line[digit] == '0') {
      found(uint32_t{0});
      continue;
    }
    uint32_t number = 0;
    for (size_t count = 0;
         digit < line.size() && IsDigit(line[digit]) && count < kMaxLinkNumberDigits;
         ++digit, ++count) {
      number = number * 10 + static_cast<uint32_t>(line[digit] - '0');
      found(number);
    }
  }
}

// Reads the file at the host path `path` whole; false when it cannot be
// read or is longer than kMaxUpdaterConfigSize.
bool ReadConfigFile(const std::string& path, std::string& text) {
  FileReader reader;
  if (!reader.Open(path).ok()) return false;
  text.clear();
  char block[64 * 1024];
  for (;;) {
    size_t size = 0;
    if (!reader.Read(block, sizeof block, size).ok()) return false;
    if (size == 0) return true;
    if (text.size() + size > kMaxUpdaterConfigSize) return false;
    text.append(block, size);
  }
}

}  // namespace

std::vector<DynamicLink> ParseUpdaterConfig(std::string_view file_text) {
  // Every link is read as if the file were scanned once for its key alone,
  // but in one pass over the file: the section a line is in does not depend
  // on the link, and each line is matched against the keys it holds.
  std::array<std::unordered_map<uint32_t, std::string_view>, kSectionCount> values;
  int section = kSectionCount;
  size_t at = 0;
  while (at < file_text.size()) {
    size_t end = file_text.find('\n', at);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = file_text.substr(at);
      at = file_text.size();
    } else {
      line = file_text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      at = end + 1;
    }
    if (line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos) {
      section = SectionOf(line);
    }
    if (section == kSectionCount) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view value = Trim(line.substr(equals + 1));
    ForEachLinkKey(line, [&](uint32_t number) { values[section][number] = value; });
  }

  const auto value_of = [&](int of, uint32_t number) -> std::string_view {
    auto found = values[of].find(number);
    return found == values[of].end() ? std::string_view() : found->second;
  };
  const auto colour_of = [](std::string_view text, std::string_view fallback) {
    return ConfigColour(std::count(text.begin(), text.end(), ',') >= 2 ? text : fallback);
  };
  std::vector<DynamicLink> links;
  for (uint32_t number = 0;; ++number) {
    const std::string_view text = value_of(kText, number);
    const std::string_view url = value_of(kUrl, number);
    const std::string_view left = value_of(kLeft, number);
    const std::string_view top = value_of(kTop, number);
    if (text.empty() || url.empty() || left.empty() || top.empty()) break;
    DynamicLink& link = links.emplace_back();
    link.text = text;
    link.url = url;
    link.left = LeadingNumber(left);
    link.top = LeadingNumber(top);
    link.text_colour = colour_of(value_of(kColour, number), "255,255,255");
    link.background_colour = colour_of(value_of(kBackgroundColour, number), "-1,-1,-1");
  }
  return links;
}

Colour ConfigColour(std::string_view text) {
  const auto component = [](std::string_view part) {
    return static_cast<Colour>(static_cast<uint8_t>(std::clamp(LeadingNumber(part), -1, 254)));
  };
  const size_t first_comma = text.find(',');
  const size_t second_comma =
      first_comma == std::string_view::npos ? first_comma : text.find(',', first_comma + 1);
  const auto after = [&](size_t comma) {
    return comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  };
  return component(text) + 256 * component(after(first_comma)) +
         65536 * component(after(second_comma));
}

std::optional<std::vector<DynamicLink>> LinksToRefresh(AppContext& context,
                                                       const std::string& path) {
  if (!context.links_refresh_pending.exchange(false)) return std::nullopt;
  WriteLog(context, "Creating New Dynamic Links", "", true, kWhite);
  std::string text;
  if (!ReadConfigFile(HostPath(path), text)) return std::nullopt;
  std::vector<DynamicLink> links = ParseUpdaterConfig(text);
  if (links.empty()) return std::nullopt;
  return links;
}

}  // namespace ravelin
