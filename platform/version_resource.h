#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravelin {

// The fixed part of a version resource: versions as two 32-bit halves, most
// significant first ("1.0.3.0" is 0x00010000, 0x00030000).
struct FixedFileInfo {
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
};

// One entry of the translation list: a language id and a code page.
struct LanguageCodePage {
  uint16_t language = 0;
  uint16_t code_page = 0;
  bool operator==(const LanguageCodePage&) const = default;
};

// A parsed version resource (the VS_VERSIONINFO structure of executables):
// the fixed file information, the translation list and the string tables.
class VersionResource {
 public:
  // Parses the structure; nullopt when it is malformed. Every length is
  // checked against the bytes given, so a damaged resource never reads
  // outside them.
  static std::optional<VersionResource> Parse(std::string_view bytes);

  // Missing when the resource carries no fixed part.
  const std::optional<FixedFileInfo>& fixed() const { return fixed_; }
  // The pairs listed under "\VarFileInfo\Translation", in their order.
  const std::vector<LanguageCodePage>& translations() const { return translations_; }
  // The string `name` of the string table `table` (eight hexadecimal digits,
  // language then code page), as UTF-8; names and tables are matched without
  // regard to letter case. nullopt when either is missing.
  std::optional<std::string> QueryString(std::string_view table, std::string_view name) const;

 private:
  struct Table {
    std::string key;
    std::vector<std::pair<std::string, std::string>> strings;
  };

  std::optional<FixedFileInfo> fixed_;
  std::vector<LanguageCodePage> translations_;
  std::vector<Table> tables_;
};

// The ELF section in which our own programs carry their version resource.
inline constexpr char kVersionSectionName[] = ".versioninfo";

// The version resource of the executable at the host path `path`: the
// RT_VERSION resource of a Windows (PE) executable, or the ".versioninfo"
// section of an ELF executable. nullopt when the file cannot be read, is of
// another kind, is damaged, or carries no version resource.
std::optional<VersionResource> ReadVersionResource(const std::string& path);

}  // namespace ravelin
