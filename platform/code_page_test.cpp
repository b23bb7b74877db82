/*
 * Checks the conversions between UTF-8 and the code pages on literal bytes: sound text both ways,
 * damaged bytes on the way to UTF-8, and refused input on the way to a code page.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace ravelin {
namespace {

TEST(CodePageTest, ConvertsBothWaysInEveryCodePage) {
  struct Case {
    CodePage code_page;
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {CodePage::kWestern, "Mettre à jour…", "Mettre \xE0 jour\x85"},
      {CodePage::kCentralEuropean, "Zażółć", "Za\xBF\xF3\xB3\xE6"},
      {CodePage::kJapanese, "更新", "\x8D\x58\x90\x56"},
      {CodePage::kKorean, "업데이트", "\xBE\xF7\xB5\xA5\xC0\xCC\xC6\xAE"},
      {CodePage::kTraditionalChinese, "更新", "\xA7\xF3\xB7\x73"},
  };
  for (const Case& c : cases) {
    // The bytes must match exactly: the ellipsis is the single byte 0x85 in 1252 but three bytes
    // in UTF-8.
    EXPECT_EQ(Utf8ToCodePage(c.utf8, c.code_page), c.bytes) << c.utf8;
    EXPECT_EQ(CodePageToUtf8(c.bytes, c.code_page), c.utf8) << c.utf8;
  }
}

TEST(CodePageTest, UndecodableBytesShowAsReplacementCharacters) {
  // A lone Shift-JIS lead byte at the end, and a byte 1252 leaves undefined.
  EXPECT_EQ(CodePageToUtf8("ab\x8D", CodePage::kJapanese), "ab\xEF\xBF\xBD");
  // Only the bad byte is replaced; decoding resumes right after it, so the z survives.
  EXPECT_EQ(CodePageToUtf8("a\x81z", CodePage::kWestern), "a\xEF\xBF\xBDz");
}

TEST(CodePageTest, CharactersOutsideTheCodePageAreRefused) {
  EXPECT_EQ(Utf8ToCodePage("更新", CodePage::kWestern), std::nullopt);
  EXPECT_EQ(Utf8ToCodePage("ł", CodePage::kWestern), std::nullopt);
  // Unlike the two above, this input is not valid UTF-8 at all.
  EXPECT_EQ(Utf8ToCodePage("\xFF", CodePage::kWestern), std::nullopt);
}

}  // namespace
}  // namespace ravelin
