#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ravelin {

// What a version resource says about an executable.
struct VersionInfoContents {
  std::array<uint16_t, 4> file_version{};  // "1.0.3.0" is {1, 0, 3, 0}
  std::array<uint16_t, 4> product_version{};
  bool has_fixed_part = true;
  // The translation list: language id and code page, in order.
  std::vector<std::pair<uint16_t, uint16_t>> translations;
  struct StringTable {
    std::string key;  // eight hexadecimal digits: language, then code page
    std::vector<std::pair<std::string, std::string>> strings;  // UTF-8 name, value
  };
  std::vector<StringTable> string_tables;
};

// The VS_VERSIONINFO structure for `contents`, as it stands in a Windows
// executable's resources and in the version section of our own programs.
std::string WriteVersionInfo(const VersionInfoContents& contents);

}  // namespace ravelin
