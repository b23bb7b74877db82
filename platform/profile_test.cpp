/*
 * Checks the INI reader and writer against real files in a temporary folder. The reading and
 * writing tests are tables: each row is one lookup, or one file before and after a write, compared
 * byte for byte so that a stray change to line ends, blank lines or the byte-order mark shows. The
 * last test looks at how the file is replaced, not at its text.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;

// One file serves the whole table, so its sections also act as decoys for each other: a lookup
// must neither take Connection from [Game Options] nor go on to the second [Config].
TEST(ProfileTest, ReadsValuesAsTheGameWritesThem) {
  TempFolder folder;
  // The commented-out 7 must be passed over, and the line ending in two carriage returns must
  // still give a plain "3".
  folder.WriteFile("zarnoth.ini",
                   "[Game Options]\r\nConnection=9\r\n"
                   "[config]\r\n; Connection=7\r\n  CONNECTION =  \"1\"  \r\nOther=x\r\n"
                   "[Config]\r\nConnection=2\r\n[Twice converted]\r\r\nkey=3\r\r\n");
  std::string ini = folder.Path("zarnoth.ini");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case kCases[] = {
      {"Config", "Connection", "1"},  // first matching section, any case, quotes gone
      {"CONFIG", "other", "x"},        {"Config", "Missing", "0"},  // the fallback
      {"Nowhere", "Connection", "0"},  {"Game Options", "Connection", "9"},
      {"Twice converted", "key", "3"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ReadProfileString(ini, c.section, c.key, "0", 260), c.expected)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(ReadProfileString(folder.Path("none.ini"), "Config", "Connection", "0", 260), "0");
  folder.WriteFile("bom.ini", "\xEF\xBB\xBF[Config]\r\nConnection=4\r\n");
  EXPECT_EQ(ReadProfileString(folder.Path("bom.ini"), "Config", "Connection", "0", 260), "4");
  // With a buffer of 260 bytes, one is set aside for the terminator, so 259 of the 300 characters
  // remain.
  folder.WriteFile("long.ini", "[A]\nk=" + std::string(300, 'v') + "\n");
  EXPECT_EQ(ReadProfileString(folder.Path("long.ini"), "A", "k", "", 260), std::string(259, 'v'));
}

TEST(ProfileTest, WritingKeepsEveryOtherByte) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // A replaced line is written anew as key=value, so "A = 1 " becomes "A=5" without its blanks. A
  // new key goes after the section's last non-blank line, ahead of the blank line before [Next].
  const Case kCases[] = {
      {"", "Config", "Connection", "1", "[Config]\r\nConnection=1\r\n"},
      // The file's spelling of the section and the key stays.
      {"; top\n[Config]\nA = 1 \n\n[Next]\nB=2", "config", "a", "5",
       "; top\n[Config]\nA=5\n\n[Next]\nB=2"},
      {"[graphics options]\r\nwidth=800\r\n", "Graphics Options", "Width", "1024",
       "[graphics options]\r\nwidth=1024\r\n"},
      {"[graphics options]\r\nwidth=800\r\n", "Graphics Options", "Height", "768",
       "[graphics options]\r\nwidth=800\r\nHeight=768\r\n"},
      // A byte-order mark hides no section and stays in front.
      {"\xEF\xBB\xBF[Config]\r\nA=1\r\n", "Config", "A", "2", "\xEF\xBB\xBF[Config]\r\nA=2\r\n"},
      {"\xEF\xBB\xBF[Config]\nA=1\n", "Config", "B", "2", "\xEF\xBB\xBF[Config]\nA=1\nB=2\n"},
      {"\xEF\xBB\xBF", "Config", "B", "2", "\xEF\xBB\xBF[Config]\r\nB=2\r\n"},
      {"[Config]\r\nA=1\r\n\r\n[Next]\r\n", "Config", "New", "v",
       "[Config]\r\nA=1\r\nNew=v\r\n\r\n[Next]\r\n"},
      {"[Config]\r\nA=1", "Config", "B", "2", "[Config]\r\nA=1\r\nB=2\r\n"},
      {"[Config]\r\nA=1\r", "Config", "A", "2", "[Config]\r\nA=2\r"},
      {"[Other]\nA=1", "Config", "B", "2", "[Other]\nA=1\n[Config]\nB=2\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.before);
    TempFolder folder;
    // An empty `before` leaves the file missing, so the first row tests creation.
    if (*c.before) folder.WriteFile("x.ini", c.before);
    ASSERT_TRUE(WriteProfileString(folder.Path("x.ini"), c.section, c.key, c.value).ok());
    EXPECT_EQ(folder.ReadFile("x.ini"), c.after);
  }
}

// The new file is written beside the old one and renamed over it: a reader
// that holds the old file (here: a second name of it) keeps the old bytes
// whole, and nothing else is left in the folder.
TEST(ProfileTest, WritingReplacesTheFileInOneStep) {
  TempFolder folder;
  folder.WriteFile("x.ini", "[Config]\nA=1\n");
  // The hard link keeps the old inode reachable: writing in place would change held.ini too.
  ASSERT_EQ(link(folder.Path("x.ini").c_str(), folder.Path("held.ini").c_str()), 0);
  ASSERT_TRUE(WriteProfileString(folder.Path("x.ini"), "Config", "A", "2").ok());
  EXPECT_EQ(folder.ReadFile("x.ini"), "[Config]\nA=2\n");
  EXPECT_EQ(folder.ReadFile("held.ini"), "[Config]\nA=1\n");
  // The two are x.ini and held.ini; a temporary file left behind would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            2);
}

}  // namespace
}  // namespace ravelin
