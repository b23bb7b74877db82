/*
 * Assembles the bytes of a PE32 image in one string, writing header fields at fixed offsets. The
 * version contents are first serialised by WriteVersionInfo, then wrapped in a resource tree, then
 * placed after the headers as the image's single section. Both public makers share this path; the
 * one without a version passes no contents and gets a bare root directory. The section address and
 * file offset are shared constants because the headers and the tree have to agree on them.
 */
#include "tests/support/pe_writer.h"

#include <optional>

namespace ravelin::test_support {
namespace {

constexpr uint32_t kSectionAddress = 0x1000;
constexpr uint32_t kSectionFileOffset = 0x200;
constexpr uint32_t kFileAlignment = 0x200;

// Stores the low byte first, as PE fields are little-endian: 0x014C becomes 4C 01. It overwrites
// in place, so the string must already be long enough.
void Put16(std::string& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& out, size_t at, uint32_t value) {
  Put16(out, at, static_cast<uint16_t>(value & 0xFFFF));
  Put16(out, at + 2, static_cast<uint16_t>(value >> 16));
}

// The resource section: type directory, name directory, language directory,
// the data entry and the data itself.
std::string ResourceSection(const std::optional<std::string>& version_info) {
  // Sixteen zero bytes are a complete directory header whose two entry counts are 0, that is, an
  // empty tree.
  std::string section(16, '\0');
  if (!version_info) return section;
  // Each of the three directories takes a 16-byte header and one 8-byte entry, so they start at 0,
  // 0x18 and 0x30. The 16-byte data entry follows at 0x48 and the data at 0x58.
  section.resize(0x58, '\0');
  Put16(section, 0x0E, 1);  // root: one numbered entry
  Put32(section, 0x10, 16);
  // The high bit says that the offset, counted from the section start, leads to another directory.
  // The language entry leaves it clear because it leads to the data entry.
  Put32(section, 0x14, 0x80000000u | 0x18);
  Put16(section, 0x18 + 0x0E, 1);  // names
  Put32(section, 0x28, 1);
  Put32(section, 0x2C, 0x80000000u | 0x30);
  Put16(section, 0x30 + 0x0E, 1);  // languages
  Put32(section, 0x40, 0x0409);
  Put32(section, 0x44, 0x48);
  // Unlike the offsets above, this is an address relative to the image base: 0x1000 + 0x58 =
  // 0x1058.
  Put32(section, 0x48, kSectionAddress + 0x58);  // data entry
  Put32(section, 0x4C, static_cast<uint32_t>(version_info->size()));
  section += *version_info;
  return section;
}

std::string MakeExecutable(const std::optional<std::string>& version_info) {
  std::string resources = ResourceSection(version_info);
  // Rounds up to whole file blocks: 16 bytes of resources take 0x200, 0x201 bytes take 0x400.
  uint32_t raw_size = (static_cast<uint32_t>(resources.size()) + kFileAlignment - 1) /
                      kFileAlignment * kFileAlignment;
  std::string file(kSectionFileOffset + raw_size, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  Put32(file, 0x3C, 0x40);
  // The explicit length keeps the two zero bytes, at which a plain C string would end.
  file.replace(0x40, 4, std::string("PE\0\0", 4));
  size_t coff = 0x44;
  Put16(file, coff, 0x014C);       // i386
  Put16(file, coff + 2, 1);        // one section
  Put16(file, coff + 16, 224);     // optional header of PE32
  Put16(file, coff + 18, 0x0102);  // executable, 32-bit
  size_t optional = coff + 20;
  Put16(file, optional, 0x010B);
  Put32(file, optional + 28, 0x00400000);  // image base
  Put32(file, optional + 32, 0x1000);      // section alignment
  Put32(file, optional + 36, kFileAlignment);
  Put16(file, optional + 40, 4);                         // operating system version
  Put16(file, optional + 48, 4);                         // subsystem version
  Put32(file, optional + 56, kSectionAddress + 0x1000);  // image size
  Put32(file, optional + 60, kSectionFileOffset);        // header size
  Put16(file, optional + 68, 2);                         // windowed program
  Put32(file, optional + 92, 16);                        // data directories
  Put32(file, optional + 96 + 2 * 8, kSectionAddress);   // the resource directory
  Put32(file, optional + 96 + 2 * 8 + 4, static_cast<uint32_t>(resources.size()));
  // The section table follows the optional header, whose 224 bytes are 96 of fixed fields and 16
  // directories of 8 bytes.
  size_t section = optional + 224;
  file.replace(section, 5, ".rsrc");
  Put32(file, section + 8, static_cast<uint32_t>(resources.size()));
  Put32(file, section + 12, kSectionAddress);
  Put32(file, section + 16, raw_size);
  Put32(file, section + 20, kSectionFileOffset);
  Put32(file, section + 36, 0x40000040);  // initialised data, readable
  file.replace(kSectionFileOffset, resources.size(), resources);
  return file;
}

}  // namespace

std::string MakeVersionedExecutable(const VersionInfoContents& contents) {
  return MakeExecutable(WriteVersionInfo(contents));
}

std::string MakeExecutableWithoutVersion() { return MakeExecutable(std::nullopt); }

VersionInfoContents GameVersionInfo(std::array<uint16_t, 4> version,
                                    const std::string& private_build) {
  VersionInfoContents contents;
  contents.file_version = contents.product_version = version;
  // This pair and the table key below name the same language and code page, so they must change
  // together.
  contents.translations = {{0x0409, 0x04E4}};
  VersionInfoContents::StringTable table{"040904E4", {{"CompanyName", "Veltrik"}}};
  if (!private_build.empty()) table.strings.emplace_back("PrivateBuild", private_build);
  contents.string_tables.push_back(table);
  return contents;
}

}  // namespace ravelin::test_support
