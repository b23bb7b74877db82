/*
 * Checks how paths and patterns in the game's spelling are matched with names on disk. The fixture
 * fills a temporary folder with mixed-case names, and the HostPath and FindFiles tests look them
 * up in other spellings, mostly by relative paths. The tests of bare names and wildcards work on
 * text alone and touch no files.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_.WriteFile("Zarnoth.EXE", "");
    game_.WriteFile("Logs/QKUpdateLog.txt", "");
    game_.WriteFile("utils/RavelinSkins/updaterbkgnd1.bmp", "");
    game_.MakeFolder("temp");
  }
  // The relative paths in the tests need this folder to be the current one, which `enter` asks
  // for.
  TempFolder game_{/*enter=*/true};
};

TEST_F(PathsTest, HostPathResolvesEachComponentIgnoringCase) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"zarnoth.exe", "Zarnoth.EXE"},
      {"logs\\qkupdatelog.txt", "Logs/QKUpdateLog.txt"},
      {"logs/qkupdatelog.txt", "Logs/QKUpdateLog.txt"},
      {"UTILS\\ravelinskins\\UPDATERBKGND1.BMP", "utils/RavelinSkins/updaterbkgnd1.bmp"},
      {"utils\\ravelinskins\\", "utils/RavelinSkins/"},
      {"temp\\new.zip", "temp/new.zip"},                   // a file still to be made
      {"missing\\Sub\\File.txt", "missing/Sub/File.txt"},  // kept as written
      {"logs\\\\qkupdatelog.txt", "Logs/QKUpdateLog.txt"},
      {".\\zarnoth.exe", "./Zarnoth.EXE"},
      {"", ""},
  };
  // In "logs\\qkupdatelog.txt", "logs" first becomes "Logs", and the file is then looked up inside
  // that folder. A doubled separator comes out as one, while a leading "." and a trailing
  // separator stay.
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.in), c.out) << c.in;
}

TEST_F(PathsTest, HostPathOfAnAbsolutePathKeepsItsRoot) {
  EXPECT_EQ(HostPath(game_.path() + "\\LOGS\\qkupdatelog.TXT"),
            game_.path() + "/Logs/QKUpdateLog.txt");
}

TEST_F(PathsTest, HostPathPrefersTheExactNameOverACaseVariant) {
  // Needs a file system that tells case apart; elsewhere this would be the file that SetUp already
  // made.
  game_.WriteFile("zarnoth.exe", "");
  EXPECT_EQ(HostPath("zarnoth.exe"), "zarnoth.exe");
  EXPECT_EQ(HostPath("ZARNOTH.exe"), "Zarnoth.EXE");  // "Z" sorts before "z"
}

TEST(IsBareFileNameTest, OnePlainNameOnly) {
  for (std::string_view name : {"a.zip", "x", "...", ".hidden", "name with blanks"}) {
    EXPECT_TRUE(IsBareFileName(name)) << name;
  }
  // The last entry gives its length because a view made from the bare literal would end at the NUL
  // and hold just "a", a valid name.
  const std::string_view kNotBare[] = {"",     ".",  "..",       "a/b",
                                       "a\\b", "/a", "../a.zip", std::string_view("a\0b", 3)};
  for (std::string_view name : kNotBare) {
    EXPECT_FALSE(IsBareFileName(name)) << name;
  }
}

TEST(WildcardMatchTest, MatchesLikeTheGamesPlatform) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"RT*", "RTP0001", true},
      {"RT*", "rt12", true},
      {"RT*", "ART", false},
      {"*.bmp", "Sky.BMP", true},
      {"*.bmp", "sky.bmp.txt", false},
      {"xq_pc_english_from103*.zip", "XQ_PC_English_From103_to104.ZIP", true},
      {"xq_pc_english_from103*.zip", "xq_pc_english_from102_to104.zip", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"*.*", "noextension", true},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "", true},
      {"", "a", false},
  };
  // A pattern has to cover the whole name. For "a*b*c" and "axxbyyc" the stars take "xx" and "yy";
  // "axxbyy" fails because nothing is left for the "c".
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST_F(PathsTest, FindFilesListsMatchesIgnoringCaseInNameOrder) {
  game_.WriteFile("rtp0001", "");
  game_.WriteFile("RT12", "");
  game_.MakeFolder("RTfolder");
  // "1" sorts before "f", and "R" before "r". The comparison covers `is_folder` as well, so the
  // folder must be reported as one.
  std::vector<FoundFile> expected = {{"RT12", false}, {"RTfolder", true}, {"rtp0001", false}};
  EXPECT_EQ(FindFiles("rt*"), expected);
  std::vector<FoundFile> skins = {{"updaterbkgnd1.bmp", false}};
  // The folder part is resolved ignoring case too; only the last component is a pattern.
  EXPECT_EQ(FindFiles("utils\\ravelinskins\\*.BMP"), skins);
  EXPECT_TRUE(FindFiles("missing\\*.bmp").empty());
  EXPECT_TRUE(FindFiles("*.zip").empty());
}

}  // namespace
}  // namespace ravelin
