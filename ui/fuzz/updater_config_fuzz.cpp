// libFuzzer target for the configuration file of the window's links. The
// parser reads every link in one pass; this target reads them as the file's
// rules are worded, scanning the whole file once for each link's key, and
// requires both to give the same links. It also requires every caption and
// address to be non-empty, trimmed and taken from the input.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/rules/updater_config.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// atoi's reading, with the nearest int for a number out of its range.
int Atoi(std::string_view text) {
  const long long value = std::strtoll(std::string(text).c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The links as the rules say: for N = 0, 1, ... one scan of the whole file
// for the key "link" + N, until a link lacks a required value.
std::vector<DynamicLink> ReadLinkByLink(std::string_view text) {
  static const char* const kNames[] = {"[text]", "[url]",   "[left]",
                                       "[top]",  "[color]", "[bgcolor]"};
  const std::vector<std::string_view> lines = Lines(text);
  std::vector<DynamicLink> links;
  for (int n = 0;; ++n) {
    const std::string key = "link" + std::to_string(n);
    std::string_view values[6];
    std::string section;
    for (std::string_view line : lines) {
      if (line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos) {
        section = Lower(line);
      }
      if (line.find(key) == std::string_view::npos) continue;
      const size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      for (int which = 0; which < 6; ++which) {
        if (section == kNames[which]) values[which] = Trim(line.substr(equals + 1));
      }
    }
    if (values[0].empty() || values[1].empty() || values[2].empty() || values[3].empty()) break;
    DynamicLink link;
    link.text = values[0];
    link.url = values[1];
    link.left = Atoi(values[2]);
    link.top = Atoi(values[3]);
    const auto commas = [](std::string_view value) {
      size_t count = 0;
      for (char c : value) count += c == ',';
      return count;
    };
    link.text_colour = ConfigColour(commas(values[4]) >= 2 ? values[4] : "255,255,255");
    link.background_colour = ConfigColour(commas(values[5]) >= 2 ? values[5] : "-1,-1,-1");
    links.push_back(link);
  }
  return links;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<DynamicLink> links = ParseUpdaterConfig(text);
  for (const DynamicLink& link : links) {
    Require(!link.text.empty() && Trim(link.text) == link.text);
    Require(!link.url.empty() && Trim(link.url) == link.url);
    Require(text.find(link.text) != std::string_view::npos);
    Require(text.find(link.url) != std::string_view::npos);
    Require(link.text_colour <= 0xFFFFFF && link.background_colour <= 0xFFFFFF);
  }

  Require(ReadLinkByLink(text) == links);
  return 0;
}
