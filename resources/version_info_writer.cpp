/*
 * Serialises a version resource into one byte string as nested blocks, in a single pass from front
 * to back. Opening a block writes its header with both lengths zero, and the lengths are patched
 * in once their sizes are known. The writers of a tree share the one output string and find their
 * headers by offset, so a block must be closed after its last child and before the next sibling is
 * opened.
 */
#include "resources/version_info_writer.h"

namespace ravelin {
namespace {

// Shifts instead of copying memory, so the low byte comes first on a host of either byte order:
// 0x0409 gives 09 04.
void PutU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value & 0xFFFF));
  PutU16(out, static_cast<uint16_t>(value >> 16));
}

void PadToFour(std::string& out) {
  while (out.size() % 4 != 0) out += '\0';
}

// UTF-8 to UTF-16 little-endian with its terminating NUL; returns the number
// of 16-bit units written, NUL included.
uint16_t PutWideText(std::string& out, const std::string& text) {
  // Counts units rather than characters, since a text value's length field is measured that way;
  // "1.0" gives 4 with its NUL.
  uint16_t units = 0;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    uint32_t code_point = byte;
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // The mask keeps the payload bits of the lead byte. For C3 A9, `extra` is 1 and the mask 0x1F,
    // so 0x03 is shifted by six and joined with 0x29 to give U+00E9.
    if (extra) code_point = byte & (0x3F >> extra);
    // The bound on `i + k` keeps a sequence cut off at the end of the text from being read past
    // it.
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      code_point = code_point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives
      // D83D and DE00.
      PutU16(out, static_cast<uint16_t>(0xD800 + (code_point >> 10)));
      PutU16(out, static_cast<uint16_t>(0xDC00 + (code_point & 0x3FF)));
      units += 2;
    } else {
      PutU16(out, static_cast<uint16_t>(code_point));
      ++units;
    }
  }
  PutU16(out, 0);
  return ++units;
}

// One block: length, value length, type, key, value, children; every part on
// a four-byte boundary. `block_start` is where the block begins in `out`.
class BlockWriter {
 public:
  BlockWriter(std::string& out, const std::string& key, uint16_t type) : out_(out) {
    PadToFour(out_);
    // Taken after the padding, so that the padding belongs to no length of this block. It is an
    // offset because appending may move the string's storage.
    start_ = out_.size();
    PutU16(out_, 0);
    PutU16(out_, 0);
    PutU16(out_, type);
    PutWideText(out_, key);
    PadToFour(out_);
  }
  void BinaryValue(const std::string& bytes) {
    // Two bytes replace two bytes, so nothing behind the header moves. A binary value is counted
    // in bytes, a text value in 16-bit units.
    out_.replace(start_ + 2, 2, LittleEndian(static_cast<uint16_t>(bytes.size())));
    out_ += bytes;
  }
  void TextValue(const std::string& text) {
    uint16_t units = PutWideText(out_, text);
    out_.replace(start_ + 2, 2, LittleEndian(units));
  }
  // Call after the value and the children are written.
  void Close() {
    out_.replace(start_, 2, LittleEndian(static_cast<uint16_t>(out_.size() - start_)));
  }

 private:
  static std::string LittleEndian(uint16_t value) {
    std::string bytes;
    PutU16(bytes, value);
    return bytes;
  }

  std::string& out_;
  size_t start_;
};

uint32_t High(const std::array<uint16_t, 4>& version) {
  // {1, 0, 3, 0} gives 0x00010000 here and 0x00030000 from Low.
  return uint32_t{version[0]} << 16 | version[1];
}
uint32_t Low(const std::array<uint16_t, 4>& version) {
  return uint32_t{version[2]} << 16 | version[3];
}

}  // namespace

std::string WriteVersionInfo(const VersionInfoContents& contents) {
  std::string out;
  BlockWriter root(out, "VS_VERSION_INFO", 0);
  if (contents.has_fixed_part) {
    // Built apart from `out` so that its size is known when it is added: thirteen 32-bit fields,
    // 52 bytes.
    std::string fixed;
    PutU32(fixed, 0xFEEF04BD);
    PutU32(fixed, 0x00010000);
    PutU32(fixed, High(contents.file_version));
    PutU32(fixed, Low(contents.file_version));
    PutU32(fixed, High(contents.product_version));
    PutU32(fixed, Low(contents.product_version));
    PutU32(fixed, 0x3F);        // flags mask
    PutU32(fixed, 0);           // flags
    PutU32(fixed, 0x00040004);  // operating system: NT, 32-bit Windows
    PutU32(fixed, 1);           // an application
    PutU32(fixed, 0);
    PutU32(fixed, 0);
    PutU32(fixed, 0);
    root.BinaryValue(fixed);
  }
  if (!contents.string_tables.empty()) {
    BlockWriter info(out, "StringFileInfo", 1);
    for (const auto& table : contents.string_tables) {
      BlockWriter table_block(out, table.key, 1);
      for (const auto& [name, value] : table.strings) {
        BlockWriter entry(out, name, 1);
        entry.TextValue(value);
        entry.Close();
      }
      // The entries are in `out` by now and the next table is not, so the length covers exactly
      // this table.
      table_block.Close();
    }
    info.Close();
  }
  if (!contents.translations.empty()) {
    BlockWriter info(out, "VarFileInfo", 1);
    BlockWriter translation(out, "Translation", 0);
    std::string pairs;
    for (const auto& [language, code_page] : contents.translations) {
      PutU16(pairs, language);
      PutU16(pairs, code_page);
    }
    translation.BinaryValue(pairs);
    translation.Close();
    info.Close();
  }
  root.Close();
  return out;
}

}  // namespace ravelin
