/*
 * Checks the message catalogue as its callers see it: for nine language offsets and message ids
 * 2000 to 2158, each text must exist, decode in its language's code page and keep the structure of
 * the English text. The fixture supplies one context whose language offset the tests switch before
 * a lookup. Lookups that take a context get the bare id, while the string table takes offset plus
 * id, so many tests compare the two routes. Exact bytes are pinned for a few texts, since
 * comparing routes alone would miss an error they share.
 */
#include "core/message_catalogue.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/test_services.h"

namespace ravelin {
namespace {

// Each language owns a block of 200 numbers, so a string's number is offset + id: the French 2003
// is 200 + 2003 = 2203. The 159 ids fit in a block without touching the next.
constexpr int kOffsets[] = {0, 200, 400, 600, 800, 1000, 1200, 1400, 1600};
// Ids whose built-in text is checked in Korean, Japanese and Chinese alike. 2156 is left out
// because only Japanese has it built in.
constexpr int kEastAsian[] = {2002, 2003, 2004, 2006, 2009, 2012, 2056, 2059,
                              2061, 2063, 2067, 2068, 2069, 2085, 2086, 2090,
                              2091, 2097, 2099, 2111, 2115, 2131, 2152, 2158};

class MessageCatalogueTest : public ::testing::Test {
 protected:
  // Changes the one shared context and returns a reference to it, not a copy. The language stays
  // set until the next call, so two calls within one expression would both see whichever offset
  // was stored last.
  AppContext& At(int offset) {
    context_.LanguageOffset = offset;
    return context_;
  }
  // These three must stay declared before context_, because members are initialised in declaration
  // order and context_ is built from them.
  test_support::TestServices services_;
  test_support::RecordingUserInterface ui_;
  test_support::FakeClock clock_;
  AppContext context_{services_.For(ui_, clock_)};
};

// The search resumes one character after each match, so overlapping matches count too: "XXXX"
// holds "XXX" twice.
size_t Count(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(MessageCatalogueTest, EveryMessageExistsInEveryLanguageInItsCodePage) {
  for (int offset : kOffsets) {
    for (int id = 2000; id <= 2158; ++id) {
      std::string text = LoadTableMessage(At(offset), id);
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " id " << id);
      ASSERT_FALSE(text.empty());
      std::string utf8 = CodePageToUtf8(text, CodePageOfLanguage(offset));
      // EF BF BD is U+FFFD in UTF-8, the replacement character, taken here as the mark of bytes
      // that the code page could not decode.
      EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos) << "not in its code page";
    }
  }
}

TEST_F(MessageCatalogueTest, EnglishTextsAreExact) {
  struct Case {
    int id;
    std::string text;
  } cases[] = {
      {2000, "Abort"},
      {2063, "You are up to date.  No patch file required."},
      {2065,
       "Insufficient disk space available to update the game.\r\nYou need approximately "
       "<000> of disk space available to update."},
      {2075, " MB"},
      {2081,
       "The patching system has been updated and will now restart.\nPress OK to restart "
       "and continue patching."},
      {2109, " registry value not found"},
      {2131, "Time taken to patch game 00:11:22"},
      {2137,
       "Other applications for Skyreach: Tarsis are currently running.\r\nYou must shut "
       "them down before you can patch the game."},
      {2138, "Skyreach: Tarsis patching system"},
      {2153, "The new package \"<filename>\" has been installed."},
      {2158, "Done"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadTableMessage(At(0), c.id), c.text) << c.id;
  EXPECT_EQ(LoadBaseMessage(103), "Windows sockets initialization failed.");
  // The same text is reachable under 103, a plain string outside the language blocks, and under
  // 2133 in the English block.
  EXPECT_EQ(LoadBaseMessage(2133), "Windows sockets initialization failed.");
}

TEST_F(MessageCatalogueTest, UpdateCaptionInEachLanguagesCodePage) {
  struct Case {
    int offset;
    std::string bytes;
  } cases[] = {
      {0, "Update"},
      {200, "Mettre \xE0 jour"},
      {400, "Aktualisieren"},
      {600, "Actualizar"},
      {800, "Aggiorna"},
      {1000, "\xBE\xF7\xB5\xA5\xC0\xCC\xC6\xAE"},  // Korean, code page 949
      {1200, "Aktualizuj"},
      {1400, "\x8D\x58\x90\x56"},  // Japanese, code page 932
      {1600, "\xA7\xF3\xB7\x73"},  // Chinese, code page 950
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadMessage(At(c.offset), 2003), c.bytes) << c.offset;
    EXPECT_EQ(LoadTableMessage(At(c.offset), 2003), c.bytes) << c.offset;
    // The string table knows no current language, so the offset is added by hand: Japanese is 1400
    // + 2003 = 3403.
    EXPECT_EQ(LoadStringTableEntry(c.offset + 2003), c.bytes) << c.offset;
  }
}

// The literal is split after \xA3 because a hex escape takes in every hex digit that follows, and
// the "a" of "atka" is one.
TEST_F(MessageCatalogueTest, PolishUsesCodePage1250) {
  // "Łatka" in 2063: the capital L with stroke is 0xA3 in code page 1250.
  EXPECT_NE(LoadTableMessage(At(1200), 2063)
                .find("\xA3"
                      "atka"),
            std::string::npos);
  EXPECT_EQ(CodePageOfLanguage(1200), CodePage::kCentralEuropean);
}

TEST_F(MessageCatalogueTest, BuiltInEastAsianTextsAreTheTableTexts) {
  for (int offset : {1000, 1400, 1600}) {
    for (int id : kEastAsian) {
      EXPECT_EQ(LoadMessage(At(offset), id), LoadStringTableEntry(offset + id))
          << offset << " " << id;
    }
  }
  // 2156 has a built-in text in Japanese only; the others use their table.
  EXPECT_EQ(LoadMessage(At(1400), 2156), LoadStringTableEntry(3556));
  // For Korean, 1000 + 2156 = 3156 is the table entry; the Chinese one below is 1600 + 2156 =
  // 3756.
  EXPECT_EQ(LoadMessage(At(1000), 2156), LoadStringTableEntry(3156));
  EXPECT_EQ(LoadMessage(At(1600), 2156), LoadStringTableEntry(3756));
  // Pins the actual bytes, in code page 949, because the comparison with the table would also hold
  // if both sides were equally wrong.
  EXPECT_EQ(LoadMessage(At(1000), 2156),
            "\xB4\xD9\xBF\xEE\xB7\xCE\xB5\xE5\xC7\xD2 \xBC\xF6 \xC0\xD6\xB4\xC2 \xBB\xF5 "
            "\xC4\xDC\xC5\xD9\xC3\xF7\xB0\xA1 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.");
}

TEST_F(MessageCatalogueTest, BaseLookupIsEnglishWhateverTheLanguage) {
  for (int offset : kOffsets) {
    // Called only for its effect on the context. LoadBaseMessage takes no context, so its result
    // has to be the same in every round.
    At(offset);
    EXPECT_EQ(LoadBaseMessage(2137), LoadStringTableEntry(2137));
    EXPECT_EQ(LoadMessage(At(0), 2137), LoadBaseMessage(2137));
  }
}

TEST_F(MessageCatalogueTest, IdsOutsideTheCatalogueGiveEmptyTexts) {
  // The ids sit at the edges: 102 and 104 around the plain string 103, 1999 and 2159 around the
  // English block, 2199 just before the French block at 2200, and 3759 just after the last Chinese
  // text, 1600 + 2158 = 3758.
  for (int id : {0, 102, 104, 1999, 2159, 2199, 3759, 3800, 5000}) {
    EXPECT_EQ(LoadStringTableEntry(id), "") << id;
  }
  EXPECT_EQ(LoadMessage(At(1600), 2159), "");
  EXPECT_EQ(LoadTableMessage(At(0), -1), "");
}

size_t TrailingBlanks(std::string_view text) {
  // When the text is empty or all blanks, find_last_not_of gives npos and npos + 1 wraps to 0, so
  // the whole length is returned. Only spaces count: a text ending in a line break has none.
  return text.size() - (text.find_last_not_of(' ') + 1);
}

// Whether the text, in UTF-8, ends in a colon (or the full-width colon of the
// East Asian languages) before its trailing blanks.
bool EndsInColon(std::string_view text) {
  text.remove_suffix(TrailingBlanks(text));
  // EF BC 9A is the full-width colon U+FF1A in UTF-8, so callers must convert from the code page
  // first.
  return text.ends_with(":") || text.ends_with("\xEF\xBC\x9A");
}

// Callers replace placeholders and append names and numbers directly, so
// every translation keeps them, its trailing separator (": " or a blank) and
// the line structure as English has them.
TEST_F(MessageCatalogueTest, TranslationsKeepPlaceholdersSeparatorsAndLines) {
  for (int offset : kOffsets) {
    for (int id = 2000; id <= 2158; ++id) {
      std::string english = LoadStringTableEntry(id);
      std::string text = LoadStringTableEntry(offset + id);
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " id " << id);
      for (std::string_view placeholder : {"<filename>", "<000>", "XXX", "YYY", "00:11:22"}) {
        EXPECT_EQ(Count(text, placeholder), Count(english, placeholder)) << placeholder;
      }
      EXPECT_EQ(Count(text, "\r\n"), Count(english, "\r\n"));
      // This count includes the line feeds of the CR LF pairs counted above. With both counts
      // equal, the number of lone line feeds matches as well, as in 2081, which has one.
      EXPECT_EQ(Count(text, "\n"), Count(english, "\n"));
      if (english.front() == ' ') {
        EXPECT_EQ(text.front(), ' ');
      }
      // Counting blanks on the raw bytes works because no double-byte character in these code
      // pages has 0x20 as its second byte.
      EXPECT_EQ(TrailingBlanks(text), TrailingBlanks(english));
      const std::string utf8 = CodePageToUtf8(text, CodePageOfLanguage(offset));
      if (EndsInColon(english)) {
        EXPECT_TRUE(EndsInColon(utf8)) << utf8;
      }
    }
    // The time placeholders are the first "00", "11" and "22" of the text.
    std::string time = LoadStringTableEntry(offset + 2131);
    // In "00:11:22" the parts start at 0, 3 and 6. An earlier "11" elsewhere in a translation
    // would make a first-match replacement hit the wrong place, and fails here.
    EXPECT_EQ(time.find("00"), time.find("00:11:22")) << offset;
    EXPECT_EQ(time.find("11"), time.find("00:11:22") + 3) << offset;
    EXPECT_EQ(time.find("22"), time.find("00:11:22") + 6) << offset;
  }
}

TEST_F(MessageCatalogueTest, CodePageOfEachLanguage) {
  const CodePage expected[] = {
      CodePage::kWestern,         CodePage::kWestern,  CodePage::kWestern,
      CodePage::kWestern,         CodePage::kWestern,  CodePage::kKorean,
      CodePage::kCentralEuropean, CodePage::kJapanese, CodePage::kTraditionalChinese};
  // The two arrays are parallel: index 6 is offset 1200, hence Central European. A new language
  // needs an entry in both and a higher bound here.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(CodePageOfLanguage(kOffsets[i]), expected[i]);
}

}  // namespace
}  // namespace ravelin
