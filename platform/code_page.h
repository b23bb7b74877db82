#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravelin {

// The Windows ANSI code pages in which the updater keeps its texts. Catalogue
// texts stay bytes in one of these inside the program; only the front ends
// turn them into Unicode for display.
enum class CodePage : int {
  kWestern = 1252,            // English, French, German, Spanish, Italian
  kCentralEuropean = 1250,    // Polish
  kJapanese = 932,            // Shift-JIS
  kKorean = 949,              // Unified Hangul Code
  kTraditionalChinese = 950,  // Big5
};

// Converts bytes in `code_page` to UTF-8. Bytes that do not decode become
// U+FFFD, so that a damaged text still shows. Safe to call from any thread.
std::string CodePageToUtf8(std::string_view bytes, CodePage code_page);

// Converts UTF-8 to `code_page`; nothing when a character has no place in it
// or the input is not valid UTF-8.
std::optional<std::string> Utf8ToCodePage(std::string_view utf8, CodePage code_page);

}  // namespace ravelin
