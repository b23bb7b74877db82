/*
 * Converts text between UTF-16LE bytes and UTF-8 by way of single code points, checking the input
 * strictly. Each direction clears its output, decodes one character at a time, and appends it in
 * the other form. The first bad character ends the work through Stop(), which records its byte
 * offset and the reason; what was converted before it stays in the output.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace ravelin {
namespace {

// Low byte first: 0x30B2 is stored as B2 30. `unit` must fit in 16 bits.
void AppendUnit(uint32_t unit, std::string& out) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

// Returns false so that a caller can fail in one return statement.
bool Stop(Utf16Error& error, size_t offset, const char* what) {
  error.offset = offset;
  error.what = what;
  return false;
}

}  // namespace

// The lead byte tells the length and each following byte carries six bits: U+00C9 becomes C3 89.
// Surrogates are not refused here, so callers must rule them out.
void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool Utf16LeToUtf8(std::string_view bytes, std::string& utf8, Utf16Error& error) {
  utf8.clear();
  auto unit_at = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  };
  // Leaves out an odd last byte, so unit_at() never reads past the end.
  size_t even = bytes.size() & ~size_t{1};
  for (size_t i = 0; i < even; i += 2) {
    uint32_t unit = unit_at(i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Stop(error, i, "a low surrogate stands alone");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A missing partner reads as 0, which fails the low surrogate test below.
      uint32_t next = i + 2 < even ? unit_at(i + 2) : 0;
      if (next < 0xDC00 || next > 0xDFFF) return Stop(error, i, "a high surrogate stands alone");
      // D834 DD1E gives 0x10000 + 0xD000 + 0x11E = U+1D11E.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      i += 2;
    }
    AppendUtf8(unit, utf8);
  }
  if (even != bytes.size()) return Stop(error, even, "the number of bytes is odd");
  return true;
}

bool Utf8ToUtf16Le(std::string_view utf8, std::string& bytes, Utf16Error& error) {
  bytes.clear();
  for (size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > utf8.size())
      return Stop(error, i, "a byte does not start a UTF-8 character");
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return Stop(error, i, "a UTF-8 character is cut short");
      code_point = code_point << 6 | (next & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. E0 80 AF decodes to 0x2F,
    // below 0x800, and is refused as overlong.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kSmallest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
      return Stop(error, i, "a UTF-8 character is overlong, a surrogate or out of range");
    if (code_point >= 0x10000) {
      AppendUnit(0xD800 + ((code_point - 0x10000) >> 10), bytes);
      AppendUnit(0xDC00 + ((code_point - 0x10000) & 0x3FF), bytes);
    } else {
      AppendUnit(code_point, bytes);
    }
    i += length;
  }
  return true;
}

}  // namespace ravelin
