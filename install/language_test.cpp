/*
 * Checks how the language number is read from dialog.tlk and what follows from it: word, catalogue
 * offset, log character set and font. The reading tests replace the file in the fixture's game
 * folder with complete, short or missing versions, or with a folder, and watch both the number and
 * the log, because the number left behind tells a failed open from a short file. The remaining
 * tests go from number to choice without a file, in normal and beta installations.
 */
#include "install/language.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/installed_game_test.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

class LanguageTest : public test_support::InstalledGameTest {
 protected:
  // Ends in a separator because the reader appends "dialog.tlk" directly to what it is given.
  std::string folder() const { return install_.folder() + "\\"; }
};

TEST_F(LanguageTest, TheTalkTableNamesTheLanguage) {
  struct Case {
    std::string contents;
    bool read;
    uint32_t number;
  };
  const Entry kUnreadable = {"Unable to read language setting from talk table.\r\n", kRed};
  // The number occupies the bytes at index 8 to 11, so twelve bytes are the shortest readable
  // file. 0x01020304 has four different bytes and would reveal a wrong byte order. No value is
  // refused for being unknown; that is left to the later lookup.
  const Case kCases[] = {
      {test_support::TalkTable(4), true, 4},
      {test_support::TalkTable(130), true, 130},
      {test_support::TalkTable(0x01020304), true, 0x01020304},
      {std::string("TLK V3.0\x05\x00\x00\x00", 12), true, 5},  // exactly twelve bytes
      {std::string("TLK V3.0\x07\x00", 10), false, 0},         // ten bytes
      {"", false, 0},
  };
  for (const Case& c : kCases) {
    install_.game().WriteFile("dialog.tlk", c.contents);
    ui_.log.clear();
    // A value that no case expects: a successful read must replace it, and a short file must turn
    // it into 0.
    uint32_t number = 99;
    EXPECT_EQ(ReadTalkTableLanguage(context_, folder(), number), c.read) << c.contents.size();
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(ui_.log, c.read ? std::vector<Entry>{} : std::vector<Entry>{kUnreadable});
    // Read from another folder, without a word to the log.
    ui_.log.clear();
    // Entering another folder makes sure that the file is found through the path passed in and not
    // through the current folder.
    test_support::TempFolder elsewhere(/*enter=*/true);
    // A forward slash here and a backslash in folder(): both have to work as the closing
    // separator.
    EXPECT_EQ(TalkTableLanguageIn(install_.folder() + "/"),
              c.read ? std::optional<uint32_t>(c.number) : std::nullopt);
    EXPECT_TRUE(ui_.log.empty());
  }
  std::filesystem::remove(install_.game().Path("dialog.tlk"));
  EXPECT_EQ(TalkTableLanguageIn(install_.folder() + "/"), std::nullopt);
}

TEST(LanguageWordTest, TheWordsOfTheKnownNumbers) {
  EXPECT_EQ(LanguageWordOf(0), "English");
  EXPECT_EQ(LanguageWordOf(2), "German");
  EXPECT_EQ(LanguageWordOf(130), "ChineseS");
  EXPECT_EQ(LanguageWordOf(131), "Japanese");
  // 6 lies in the gap between 5 and 128, so it has no word.
  EXPECT_EQ(LanguageWordOf(6), std::nullopt);
}

TEST_F(LanguageTest, AMissingTalkTableKeepsTheNumberAndSaysWhy) {
  std::filesystem::remove(install_.game().Path("dialog.tlk"));
  uint32_t number = kNoLanguage;
  EXPECT_FALSE(ReadTalkTableLanguage(context_, folder(), number));
  // Unlike a short file, a missing one leaves the number alone, so kNoLanguage survives as the
  // sign that nothing was read.
  EXPECT_EQ(number, kNoLanguage);
  // The second line names the cause and comes only with a failed open; a file that is too short
  // produces just the first.
  EXPECT_EQ(ui_.log,
            (std::vector<Entry>{{"Unable to read language setting from talk table.\r\n", kRed},
                                {"File not found.\r\n", kRed}}));
}

// A folder of that name opens on this platform but is no talk table; the
// game's platform refuses to open it as a file.
TEST_F(LanguageTest, AFolderInPlaceOfTheTalkTableIsAFailedOpen) {
  // The folder is asked for as "dialog.tlk" both times, so the second spelling also checks that
  // letter case is ignored when a folder is in the way.
  for (const char* name : {"dialog.tlk", "DIALOG.TLK"}) {
    SCOPED_TRACE(name);
    // Both spellings are removed, since the round before may have left the other one and the two
    // could exist side by side. remove_all takes a folder with its contents and accepts a missing
    // name.
    std::filesystem::remove_all(install_.game().Path("dialog.tlk"));
    std::filesystem::remove_all(install_.game().Path("DIALOG.TLK"));
    install_.game().MakeFolder(name);
    // A valid table inside the folder must not be picked up in place of the missing file.
    install_.game().WriteFile(std::string(name) + "/inside", test_support::TalkTable(4));
    ui_.log.clear();
    uint32_t number = kNoLanguage;
    EXPECT_FALSE(ReadTalkTableLanguage(context_, folder(), number));
    EXPECT_EQ(number, kNoLanguage) << "left as it was: the open failed";
    EXPECT_EQ(ui_.log,
              (std::vector<Entry>{{"Unable to read language setting from talk table.\r\n", kRed},
                                  {"Access Denied.\r\n", kRed}}));
  }
}

TEST_F(LanguageTest, WordsOffsetsAndFonts) {
  struct Case {
    uint32_t number;
    const char* word;
    int32_t offset_with_font;
    int32_t offset_without_font;
    std::optional<int> log_character_set;
    std::optional<LanguageFont> font;
    bool font_for_window;
  };
  // The two offset columns differ only for 128 and 131, which drop to 0 without their font. 129
  // and 130 ask for a font as well but keep 1600, and their window never takes it.
  const Case kCases[] = {
      {0, "English", 0, 0, std::nullopt, std::nullopt, false},
      {1, "French", 200, 200, std::nullopt, std::nullopt, false},
      {2, "German", 400, 400, std::nullopt, std::nullopt, false},
      {3, "Italian", 800, 800, std::nullopt, std::nullopt, false},
      {4, "Spanish", 600, 600, std::nullopt, std::nullopt, false},
      {5, "Polish", 1200, 1200, 238, std::nullopt, false},
      {128, "Korean", 1000, 0, std::nullopt, LanguageFont{129, "MS Sans Serif"}, true},
      {129, "Chinese", 1600, 1600, 136, LanguageFont{136, ""}, false},
      {130, "ChineseS", 1600, 1600, 136, LanguageFont{136, ""}, false},
      {131, "Japanese", 1400, 0, 128, LanguageFont{128, "ARIALUNI"}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    std::string word;
    GetLanguageName(context_, c.number, word);
    EXPECT_EQ(word, c.word);
    LanguageChoice with_font = ChooseLanguage(c.number, true);
    EXPECT_EQ(with_font.offset, c.offset_with_font);
    EXPECT_EQ(with_font.log_character_set, c.log_character_set);
    EXPECT_EQ(with_font.font, c.font);
    EXPECT_EQ(with_font.font_for_window, c.font_for_window);
    // The same number once more without a font: whatever the language, the window must not be told
    // to take a font that does not exist.
    LanguageChoice without_font = ChooseLanguage(c.number, false);
    EXPECT_EQ(without_font.offset, c.offset_without_font);
    EXPECT_FALSE(without_font.font_for_window);
  }
  // Checked after the loop, so it covers all the rows: no known number is reported.
  EXPECT_TRUE(ui_.log.empty());
}

TEST_F(LanguageTest, AnUnknownNumberLeavesTheWordAndFallsBackToEnglish) {
  // 7 falls in a gap of the table, and kNoLanguage is the value left when nothing could be read.
  // It is logged in decimal, as 4294967295.
  for (uint32_t number : {7u, kNoLanguage}) {
    ui_.log.clear();
    std::string word = "kept";
    GetLanguageName(context_, number, word);
    EXPECT_EQ(word, "kept");
    EXPECT_EQ(
        ui_.log,
        (std::vector<Entry>{{"Unknown language Type: " + std::to_string(number) + "\r\n", kRed}}));
    // The font counts as made here, so the 0 comes from the unknown number and not from a missing
    // font.
    EXPECT_EQ(ChooseLanguage(number, true).offset, 0);
  }
}

TEST_F(LanguageTest, ABetaClientIsAlwaysBeta) {
  context_.install.BetaClientInstall = true;
  std::string word;
  // 2 would be "German" in a normal installation; here only the word changes.
  GetLanguageName(context_, 2, word);
  EXPECT_EQ(word, "beta");
  EXPECT_EQ(ChooseLanguage(2, true).offset, 400) << "the offset still follows the number";
}

}  // namespace
}  // namespace ravelin
