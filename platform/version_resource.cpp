/*
 * Finds the version resource inside a PE or ELF executable and turns its nested blocks into a
 * VersionResource. ReadVersionResource maps the file, picks a finder by the leading bytes and
 * hands the slice it gets to Parse. Parse reads the root block with ReadBlock, then descends
 * through nested ForEachChild calls, where a false from a visitor travels up and discards the
 * whole result. File contents are reached through Bytes, whose checks let the finders follow
 * offsets taken from the file itself. Slices point into the mapping, so it has to outlive parsing;
 * the parsed result holds its own strings.
 */
#include "platform/version_resource.h"

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/utf16.h"

namespace ravelin {
namespace {

// Little-endian reads that refuse to leave the bytes they are given.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  size_t size() const { return data_.size(); }
  // Subtracts instead of adding, so a huge offset or length cannot wrap round and pass. With 10
  // bytes, offset 8 and length 4, the test is 4 <= 2, which fails.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  bool U16(uint64_t offset, uint16_t& value) const { return Read(offset, 2, value); }
  bool U32(uint64_t offset, uint32_t& value) const { return Read(offset, 4, value); }
  bool U64(uint64_t offset, uint64_t& value) const { return Read(offset, 8, value); }
  std::string_view Slice(uint64_t offset, uint64_t length) const {
    return Has(offset, length) ? data_.substr(offset, length) : std::string_view();
  }

 private:
  // A failed read returns before touching `value`, so the caller's variable keeps what it had, or
  // stays uninitialized if it had nothing.
  template <typename T>
  bool Read(uint64_t offset, int length, T& value) const {
    if (!Has(offset, length)) return false;
    value = 0;
    // Goes from the highest byte down: bytes 34 12 give 0x12, then 0x1234. The cast to unsigned
    // char keeps bytes of 0x80 and above from being sign-extended.
    for (int i = length - 1; i >= 0; --i)
      value = static_cast<T>(value << 8 | static_cast<unsigned char>(data_[offset + i]));
    return true;
  }

  std::string_view data_;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40. Offsets count from the start of
// the resource, not from the start of a block.
uint64_t AlignFour(uint64_t offset) { return (offset + 3) & ~uint64_t{3}; }

// Reads a NUL-terminated UTF-16 text starting at `offset` and ending before
// `end`; `offset` moves past its NUL. False when no NUL comes before `end`.
bool ReadWideText(const Bytes& bytes, uint64_t& offset, uint64_t end, std::string& text) {
  text.clear();
  for (;;) {
    uint16_t unit;
    if (offset + 2 > end || !bytes.U16(offset, unit)) return false;
    offset += 2;
    if (unit == 0) return true;
    uint32_t code_point = unit;
    uint16_t low;
    // A high surrogate joins with the low one after it: D834 DD1E gives 0x10000 + 0xD000 + 0x11E =
    // 0x1D11E. If no low one follows, the unit becomes U+FFFD and the next unit is left to be read
    // by itself.
    if (unit >= 0xD800 && unit < 0xDC00 && offset + 2 <= end && bytes.U16(offset, low) &&
        low >= 0xDC00 && low < 0xE000) {
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      offset += 2;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      code_point = 0xFFFD;
    }
    AppendUtf8(code_point, text);
  }
}

// One block of the version structure: a length, a key, a value and child
// blocks, each starting on a four-byte boundary.
struct Block {
  std::string key;
  uint16_t type = 0;          // 1: the value is text
  uint16_t value_length = 0;  // in bytes for binary values, in characters for text
  uint64_t value_offset = 0;
  uint64_t children_offset = 0;
  uint64_t end = 0;
};

// Fills `block` from the six-byte header at `offset`; `limit` is the end of the enclosing block.
// For a root with the key "VS_VERSION_INFO" and a 52-byte value, the key ends at 6 + 32 = 38, the
// value starts at 40 and the children at 92.
bool ReadBlock(const Bytes& bytes, uint64_t offset, uint64_t limit, Block& block) {
  uint16_t length;
  if (!bytes.U16(offset, length) || !bytes.U16(offset + 2, block.value_length) ||
      !bytes.U16(offset + 4, block.type))
    return false;
  // The length counts the header too. Refusing less than six also guarantees that ForEachChild
  // moves forward.
  if (length < 6 || offset + length > limit) return false;
  block.end = offset + length;
  uint64_t cursor = offset + 6;
  if (!ReadWideText(bytes, cursor, block.end, block.key)) return false;
  block.value_offset = AlignFour(cursor);
  uint64_t value_bytes = block.type == 1 ? uint64_t{block.value_length} * 2 : block.value_length;
  // A value that would pass the end of the block is shortened, not refused. The offset is clamped
  // first, because the subtraction on the next line would wrap if it lay beyond the end.
  if (block.value_offset > block.end) block.value_offset = block.end;
  if (block.value_offset + value_bytes > block.end) value_bytes = block.end - block.value_offset;
  block.children_offset = AlignFour(block.value_offset + value_bytes);
  return true;
}

// Calls `visit` for each child block of `parent`; false when one is damaged.
template <typename Visit>
bool ForEachChild(const Bytes& bytes, const Block& parent, Visit visit) {
  uint64_t offset = parent.children_offset;
  // Fewer than six bytes left cannot hold a header and count as padding. Aligning can also put the
  // offset past the end of the parent, in which case there are no children.
  while (offset + 6 <= parent.end) {
    Block child;
    if (!ReadBlock(bytes, offset, parent.end, child)) return false;
    if (!visit(child)) return false;
    offset = AlignFour(child.end);
  }
  return true;
}

}  // namespace

std::optional<VersionResource> VersionResource::Parse(std::string_view data) {
  Bytes bytes(data);
  Block root;
  if (!ReadBlock(bytes, 0, bytes.size(), root) || root.key != "VS_VERSION_INFO")
    return std::nullopt;

  VersionResource resource;
  uint32_t signature;
  // Without a binary value of at least 52 bytes and this signature, `fixed_` stays empty and
  // parsing goes on; a missing fixed part is no error.
  if (root.type == 0 && root.value_length >= 52 && bytes.U32(root.value_offset, signature) &&
      signature == 0xFEEF04BD) {
    FixedFileInfo fixed;
    bytes.U32(root.value_offset + 8, fixed.file_version_ms);
    bytes.U32(root.value_offset + 12, fixed.file_version_ls);
    bytes.U32(root.value_offset + 16, fixed.product_version_ms);
    bytes.U32(root.value_offset + 20, fixed.product_version_ls);
    resource.fixed_ = fixed;
  }

  // Blocks with unknown keys return true and are skipped, so additions to the structure do not
  // spoil the rest. False is kept for damage.
  bool whole = ForEachChild(bytes, root, [&](const Block& info) {
    if (EqualsIgnoringAsciiCase(info.key, "VarFileInfo")) {
      return ForEachChild(bytes, info, [&](const Block& var) {
        if (!EqualsIgnoringAsciiCase(var.key, "Translation")) return true;
        uint64_t length = var.type == 1 ? uint64_t{var.value_length} * 2 : var.value_length;
        // Four bytes make a pair, and a shorter rest is dropped: a length of 10 gives the pairs at
        // 0 and 4.
        for (uint64_t at = 0; at + 4 <= length; at += 4) {
          LanguageCodePage pair;
          if (!bytes.U16(var.value_offset + at, pair.language) ||
              !bytes.U16(var.value_offset + at + 2, pair.code_page))
            return false;
          resource.translations_.push_back(pair);
        }
        return true;
      });
    }
    if (EqualsIgnoringAsciiCase(info.key, "StringFileInfo")) {
      return ForEachChild(bytes, info, [&](const Block& table) {
        Table parsed{table.key, {}};
        bool tables_whole = ForEachChild(bytes, table, [&](const Block& entry) {
          std::string value;
          // The text is read up to its NUL or the end of the block; the declared length matters
          // here just when it is zero.
          uint64_t cursor = entry.value_offset;
          // A value without its NUL runs to the end of its block.
          if (!ReadWideText(bytes, cursor, entry.end, value)) {
            value.clear();
            std::string partial;
            cursor = entry.value_offset;
            while (cursor + 2 <= entry.end) {
              uint16_t unit = 0;
              bytes.U16(cursor, unit);
              cursor += 2;
              AppendUtf8(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, partial);
            }
            value = partial;
          }
          // With a declared length of zero, whatever bytes follow the key in the block are not
          // taken for a value.
          if (entry.value_length == 0) value.clear();
          parsed.strings.emplace_back(entry.key, value);
          return true;
        });
        resource.tables_.push_back(std::move(parsed));
        return tables_whole;
      });
    }
    return true;
  });
  if (!whole) return std::nullopt;
  return resource;
}

std::optional<std::string> VersionResource::QueryString(std::string_view table,
                                                        std::string_view name) const {
  // The search goes on after a matching table that lacks the name, so a later table with the same
  // key can still answer. Among duplicates the first match wins.
  for (const Table& candidate : tables_) {
    if (!EqualsIgnoringAsciiCase(candidate.key, table)) continue;
    for (const auto& [key, value] : candidate.strings)
      if (EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// The bytes of the RT_VERSION resource of a PE file; empty when it has none.
std::string_view FindPeVersionResource(const Bytes& file) {
  uint32_t header_offset, signature;
  // The field at 0x3C gives the place of the PE signature. The COFF header follows its four bytes,
  // and the optional header starts 20 bytes after that.
  if (!file.U32(0x3C, header_offset) || !file.U32(header_offset, signature) ||
      signature != 0x00004550)
    return {};
  uint64_t coff = uint64_t{header_offset} + 4;
  uint16_t section_count, optional_size, magic;
  if (!file.U16(coff + 2, section_count) || !file.U16(coff + 16, optional_size) ||
      !file.U16(coff + 20, magic))
    return {};
  uint64_t optional = coff + 20;
  uint64_t directory_count_at, directories_at;
  // The two magics mark the 32-bit and 64-bit layouts. Wider fields in the latter push the
  // directory list back by 16 bytes.
  if (magic == 0x10B) {
    directory_count_at = optional + 92;
    directories_at = optional + 96;
  } else if (magic == 0x20B) {
    directory_count_at = optional + 108;
    directories_at = optional + 112;
  } else {
    return {};
  }
  uint32_t directory_count, resource_rva, resource_size;
  // The resource directory is the third entry of eight bytes, at offset 16, so three entries must
  // be declared and their 24 bytes must fit in the optional header.
  if (!file.U32(directory_count_at, directory_count) || directory_count < 3 ||
      directories_at + 24 > optional + optional_size ||
      !file.U32(directories_at + 16, resource_rva) ||
      !file.U32(directories_at + 20, resource_size) || resource_rva == 0)
    return {};

  uint64_t sections = optional + optional_size;
  // Maps an address of the loaded image to its place in the file.
  auto file_offset = [&](uint32_t rva, uint32_t length, uint64_t& offset) {
    for (uint16_t i = 0; i < section_count; ++i) {
      uint64_t entry = sections + uint64_t{i} * 40;
      uint32_t virtual_size, virtual_address, raw_size, raw_offset;
      if (!file.U32(entry + 8, virtual_size) || !file.U32(entry + 12, virtual_address) ||
          !file.U32(entry + 16, raw_size) || !file.U32(entry + 20, raw_offset))
        return false;
      // The first test keeps the subtraction from wrapping. For a section at address 0x3000 with
      // file offset 0x600, the address 0x3058 maps to 0x658. The range must lie within the bytes
      // of one section, since neighbours in memory need not be neighbours in the file.
      if (rva < virtual_address || rva - virtual_address >= raw_size) continue;
      if (uint64_t{rva - virtual_address} + length > raw_size) return false;
      offset = uint64_t{raw_offset} + (rva - virtual_address);
      return file.Has(offset, length);
    }
    return false;
  };

  uint64_t resources;
  if (!file_offset(resource_rva, 16, resources)) return {};
  // The resource tree has three levels: type, name, language. The version
  // resource has type 16; its first name and first language are taken.
  uint64_t directory = resources;
  // The fixed number of levels also ends the walk when the entries of a damaged tree point back at
  // each other.
  for (int level = 0; level < 3; ++level) {
    uint16_t named, numbered;
    if (!file.U16(directory + 12, named) || !file.U16(directory + 14, numbered)) return {};
    uint64_t entries = directory + 16;
    uint32_t target = 0;
    bool found = false;
    for (uint32_t i = 0; i < uint32_t{named} + numbered; ++i) {
      uint32_t id, offset;
      if (!file.U32(entries + uint64_t{i} * 8, id) ||
          !file.U32(entries + uint64_t{i} * 8 + 4, offset))
        return {};
      // Named entries come before numbered ones, and a name at the top level cannot be type 16.
      if (level == 0 && (i < named || id != 16)) continue;
      target = offset;
      found = true;
      break;
    }
    if (!found) return {};
    // The high bit marks a subdirectory. The first two levels must lead to one and the third to a
    // data entry; anything else is refused.
    bool is_directory = target & 0x80000000u;
    if (is_directory != (level < 2)) return {};
    // Targets count from the start of the resource tree. Sixteen bytes are enough for a directory
    // header as well as for a data entry.
    directory = resources + (target & 0x7FFFFFFFu);
    if (!file.Has(directory, 16) || directory - resources >= resource_size) return {};
  }
  uint32_t data_rva, data_size;
  uint64_t data;
  // Unlike the offsets within the tree, a data entry holds an image address, so it has to go
  // through the section table again.
  if (!file.U32(directory, data_rva) || !file.U32(directory + 4, data_size) ||
      !file_offset(data_rva, data_size, data))
    return {};
  return file.Slice(data, data_size);
}

// The bytes of the ".versioninfo" section of a little-endian ELF file.
std::string_view FindElfVersionSection(const Bytes& file) {
  std::string_view ident = file.Slice(0, 16);
  // Byte 5 of the identification gives the byte order and byte 4 the class: 2 for 64-bit files, 1
  // for 32-bit ones.
  if (ident.size() < 16 || ident[5] != 1) return {};
  bool wide = ident[4] == 2;
  if (!wide && ident[4] != 1) return {};
  uint64_t section_table;
  uint16_t entry_size, count, names_index;
  if (wide) {
    // The entry size serves as the stride through the table. The minimum keeps the fields of one
    // entry from running into the next; larger entries are accepted.
    if (!file.U64(0x28, section_table) || !file.U16(0x3A, entry_size) || !file.U16(0x3C, count) ||
        !file.U16(0x3E, names_index) || entry_size < 64)
      return {};
  } else {
    uint32_t table32;
    if (!file.U32(0x20, table32) || !file.U16(0x2E, entry_size) || !file.U16(0x30, count) ||
        !file.U16(0x32, names_index) || entry_size < 40)
      return {};
    section_table = table32;
  }
  auto section = [&](uint16_t index, uint32_t& name, uint64_t& offset, uint64_t& size) {
    uint64_t entry = section_table + uint64_t{index} * entry_size;
    if (!file.U32(entry, name)) return false;
    if (wide) return file.U64(entry + 24, offset) && file.U64(entry + 32, size);
    uint32_t offset32, size32;
    if (!file.U32(entry + 16, offset32) || !file.U32(entry + 20, size32)) return false;
    offset = offset32;
    size = size32;
    return true;
  };
  uint32_t ignored;
  uint64_t names_offset, names_size;
  // Section names are offsets into a string table that is itself a section, so that one is found
  // before the search by name begins.
  if (names_index >= count || !section(names_index, ignored, names_offset, names_size) ||
      !file.Has(names_offset, names_size))
    return {};
  std::string_view names = file.Slice(names_offset, names_size);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t name;
    uint64_t offset, size;
    if (!section(i, name, offset, size)) return {};
    if (name >= names.size()) continue;
    std::string_view section_name = names.substr(name);
    // The name runs to its NUL, or to the end of the table when there is none.
    section_name = section_name.substr(0, section_name.find('\0'));
    if (section_name == kVersionSectionName) return file.Slice(offset, size);
  }
  return {};
}

}  // namespace

std::optional<VersionResource> ReadVersionResource(const std::string& path) {
  ReadOnlyFileMapping mapped;
  if (!mapped.Open(path).ok()) return std::nullopt;
  // `mapped` owns the bytes that `file` and `resource` look at, and must stay open until Parse
  // returns.
  Bytes file(mapped.bytes());
  std::string_view resource;
  // A file shorter than four bytes gives an empty slice and matches neither kind. The ELF literal
  // below is split because "E" would otherwise be read as part of the hex escape.
  std::string_view magic = file.Slice(0, 4);
  if (magic.substr(0, 2) == "MZ") {
    resource = FindPeVersionResource(file);
  } else if (magic ==
             "\x7f"
             "ELF") {
    resource = FindElfVersionSection(file);
  }
  if (resource.empty()) return std::nullopt;
  return VersionResource::Parse(resource);
}

}  // namespace ravelin
