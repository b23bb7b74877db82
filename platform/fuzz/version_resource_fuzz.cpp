// libFuzzer target for the version resource reader, two ways:
// - the input as it stands: as a version resource, and as an executable file
//   (a Windows PE file or one of our ELF programs) whose resource is looked
//   up; whatever the bytes, the reader ends and reads only within them;
// - the input as the contents of a version resource (versions, translations,
//   string tables with texts in all of Unicode), written as executables
//   write it and read back: the reader must give back what was written.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/utf16.h"
#include "platform/version_resource.h"
#include "resources/version_info_writer.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Takes bytes from the front of the input; zeros once it is used up.
class Reader {
 public:
  explicit Reader(std::string_view input) : input_(input) {}
  uint8_t Byte() {
    if (input_.empty()) return 0;
    uint8_t byte = static_cast<uint8_t>(input_.front());
    input_.remove_prefix(1);
    return byte;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }

 private:
  std::string_view input_;
};

// A text of up to 31 characters, none of them NUL, from ASCII to beyond the
// 16-bit range.
std::string Text(Reader& reader) {
  std::string text;
  for (int length = reader.Byte() % 32; length > 0; --length) {
    uint8_t byte = reader.Byte();
    if (byte == 0) {
      text += '0';
    } else if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else if (byte == 0xFF) {
      AppendUtf8(0x10000 + reader.Word(), text);
    } else {
      uint32_t code_point = 0x80 + (byte - 0x80u) * 0x1F9;
      if (code_point >= 0xD800 && code_point < 0xE000) code_point += 0x800;
      AppendUtf8(code_point, text);
    }
  }
  return text;
}

std::string HexDigits(uint16_t language, uint16_t code_page) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string key;
  for (uint16_t part : {language, code_page})
    for (int shift = 12; shift >= 0; shift -= 4) key += kDigits[part >> shift & 0xF];
  return key;
}

void ReadAsItStands(std::string_view input) {
  if (auto resource = VersionResource::Parse(input)) {
    for (const LanguageCodePage& pair : resource->translations())
      resource->QueryString(HexDigits(pair.language, pair.code_page), "FileVersion");
  }
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("ravelin-version-fuzz-" + std::to_string(getpid()) + ".exe"))
                                      .string();
  static const bool removed_at_exit = [] {
    std::atexit([] { std::filesystem::remove(path); });
    return true;
  }();
  (void)removed_at_exit;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
  ReadVersionResource(path);
}

void WriteAndReadBack(std::string_view input) {
  Reader reader(input);
  VersionInfoContents contents;
  for (uint16_t& part : contents.file_version) part = reader.Word();
  for (uint16_t& part : contents.product_version) part = reader.Word();
  const uint8_t shape = reader.Byte();
  contents.has_fixed_part = (shape & 1) != 0;
  for (int i = shape >> 1 & 3; i > 0; --i)
    contents.translations.emplace_back(reader.Word(), reader.Word());
  for (int table = shape >> 3 & 3; table > 0; --table) {
    std::string key = HexDigits(reader.Word(), reader.Word());
    bool repeated = false;
    for (const auto& earlier : contents.string_tables) repeated = repeated || earlier.key == key;
    if (repeated) continue;
    VersionInfoContents::StringTable strings{key, {}};
    for (int entry = reader.Byte() % 5; entry > 0; --entry)
      strings.strings.emplace_back("Name" + std::to_string(entry), Text(reader));
    contents.string_tables.push_back(strings);
  }

  auto resource = VersionResource::Parse(WriteVersionInfo(contents));
  Require(resource.has_value());
  Require(resource->fixed().has_value() == contents.has_fixed_part);
  if (contents.has_fixed_part) {
    auto half = [](const std::array<uint16_t, 4>& version, int at) {
      return static_cast<uint32_t>(version[at]) << 16 | version[at + 1];
    };
    Require(resource->fixed()->file_version_ms == half(contents.file_version, 0));
    Require(resource->fixed()->file_version_ls == half(contents.file_version, 2));
    Require(resource->fixed()->product_version_ms == half(contents.product_version, 0));
    Require(resource->fixed()->product_version_ls == half(contents.product_version, 2));
  }
  Require(resource->translations().size() == contents.translations.size());
  for (size_t i = 0; i < contents.translations.size(); ++i) {
    Require(resource->translations()[i].language == contents.translations[i].first);
    Require(resource->translations()[i].code_page == contents.translations[i].second);
  }
  for (const auto& table : contents.string_tables) {
    for (const auto& [name, value] : table.strings)
      Require(resource->QueryString(table.key, name) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadAsItStands(input);
  WriteAndReadBack(input);
  return 0;
}
