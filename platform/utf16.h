#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravelin {

// Conversions between UTF-16 little-endian bytes, as Windows keeps its
// texts, and UTF-8, the form in which the updater keeps texts from such
// sources. Pure functions, callable from any thread.

// Where and why a conversion stopped.
struct Utf16Error {
  size_t offset = 0;  // of the first input byte that does not convert
  std::string what;
};

// Converts UTF-16LE `bytes` (without a byte-order mark) to UTF-8. Fails, and
// leaves `utf8` incomplete, when the number of bytes is odd or a surrogate
// stands without its partner.
[[nodiscard]] bool Utf16LeToUtf8(std::string_view bytes, std::string& utf8, Utf16Error& error);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF) to `out`.
void AppendUtf8(uint32_t code_point, std::string& out);

// Converts UTF-8 to UTF-16LE bytes. Fails when `utf8` is not well-formed
// UTF-8 (stray or overlong sequences, encoded surrogates, code points above
// U+10FFFF).
[[nodiscard]] bool Utf8ToUtf16Le(std::string_view utf8, std::string& bytes, Utf16Error& error);

}  // namespace ravelin
