#pragma once

#include <cstddef>
#include <string_view>

// The texts of the message catalogue, compiled from resources/messages at
// build time. Every text is in its language's code page.
namespace ravelin::message_data {

inline constexpr int kLanguageCount = 9;
inline constexpr int kFirstMessageId = 2000;
inline constexpr int kMessageCount = 159;

// kTable[language][id - 2000]; language is the language offset / 200.
extern const std::string_view kTable[kLanguageCount][kMessageCount];

struct NumberedText {
  int id;
  std::string_view text;
};

// Plain string resources outside the language blocks (103).
extern const NumberedText kPlainStrings[];
extern const std::size_t kPlainStringCount;

// The built-in East Asian copies, taken from the same translations.
extern const NumberedText kBuiltinJapanese[];
extern const std::size_t kBuiltinJapaneseCount;
extern const NumberedText kBuiltinKorean[];
extern const std::size_t kBuiltinKoreanCount;
extern const NumberedText kBuiltinChinese[];
extern const std::size_t kBuiltinChineseCount;

}  // namespace ravelin::message_data
