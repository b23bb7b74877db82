/*
 * Runs both converters over the same pairs of texts, then feeds each one malformed input. The good
 * cases cover each UTF-8 length from one to four bytes, and the bad UTF-16 cases also pin the
 * reported offset and reason.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin {
namespace {

// Little-endian bytes of UTF-16 code units, written out by hand.
std::string Units(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(Utf16Test, ConvertsBothWays) {
  struct Case {
    std::u16string_view utf16;
    std::string_view utf8;
  };
  // The explicit length 6 keeps the text after the embedded null. "\xC3\x89" stands apart from
  // "dition" because the hex escape would otherwise take in the "d".
  const Case kCases[] = {
      {u"", ""},
      {std::u16string_view(u"Path\0x", 6), std::string_view("Path\0x", 6)},
      {u"\u00C9dition",
       "\xC3\x89"
       "dition"},
      {u"\u30B2\u30FC\u30E0", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
      {u"\U0001D11E", "\xF0\x9D\x84\x9E"},  // a surrogate pair
      {u"\uFFFF\U0010FFFF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    Utf16Error error;
    ASSERT_TRUE(Utf16LeToUtf8(Units(c.utf16), out, error)) << error.what;
    EXPECT_EQ(out, c.utf8);
    // `out` still holds the UTF-8 text here, so this also relies on the converter clearing its
    // output.
    ASSERT_TRUE(Utf8ToUtf16Le(c.utf8, out, error)) << error.what;
    EXPECT_EQ(out, Units(c.utf16));
  }
}

TEST(Utf16Test, RefusesWhatIsNotUtf16) {
  struct Case {
    std::string bytes;
    size_t offset;
    const char* what;
  };
  // Offsets count bytes, not units: "ab" fills bytes 0 to 3, so the stray "c" is at 4. A high
  // surrogate is tried both before an ordinary unit and at the end of the input.
  const Case kCases[] = {
      {Units(u"ab") + "c", 4, "the number of bytes is odd"},
      {Units(u"a") + std::string("\x00\xD8", 2) + Units(u"b"), 2, "a high surrogate stands alone"},
      {Units(u"a") + "\x3D\xD8", 2, "a high surrogate stands alone"},
      {"\x1E\xDD" + Units(u"a"), 0, "a low surrogate stands alone"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string out;
    Utf16Error error;
    EXPECT_FALSE(Utf16LeToUtf8(c.bytes, out, error));
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.what, c.what);
  }
}

TEST(Utf16Test, RefusesWhatIsNotUtf8) {
  // In "\xE3\x82x" the "x" is no hex digit, so it ends the escape and stands where a continuation
  // byte is due.
  const char* kCases[] = {
      "caf\xE9",           // a Latin-1 byte
      "\xC3",              // cut short at the end
      "\xE3\x82x",         // cut short inside
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // a continuation byte first
  };
  for (const char* utf8 : kCases) {
    SCOPED_TRACE(utf8);
    std::string out;
    Utf16Error error;
    // Only the refusal is checked here, not the offset or the reason.
    EXPECT_FALSE(Utf8ToUtf16Le(utf8, out, error));
  }
}

}  // namespace
}  // namespace ravelin
