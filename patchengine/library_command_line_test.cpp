/*
 * Runs the command line parser over tables of texts, comparing the folder and patch file where it
 * succeeds and the full error text, number and detail included, where it refuses.
 */
#include "patchengine/library_command_line.h"

#include <gtest/gtest.h>

namespace ravelin::patchengine {
namespace {

TEST(LibraryCommandLineTest, ReadsFolderAndPatchFile) {
  struct Case {
    std::string text;
    LibraryCommandLine expected;
  };
  // At 307 characters, this folder shows that a long word comes through uncut.
  std::string long_folder = "/games/" + std::string(300, 'x');
  const Case cases[] = {
      {R"("C:\Games\Zarnoth" "patch103.rtp" -u )", {R"(C:\Games\Zarnoth)", "patch103.rtp"}},
      {R"("/home/player/my game" "a b.rtp" -u)", {"/home/player/my game", "a b.rtp"}},
      {"/games/z\tp.rtp -U", {"/games/z", "p.rtp"}},
      {"\"" + long_folder + "\" \"p.rtp\" -u ", {long_folder, "p.rtp"}},
  };
  for (const Case& c : cases) {
    LibraryCommandLine parsed;
    EXPECT_EQ(ParseLibraryCommandLine(c.text, parsed), std::nullopt) << c.text;
    EXPECT_EQ(parsed, c.expected) << c.text;
  }
}

TEST(LibraryCommandLineTest, RefusesWhatItCannotUse) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An empty quoted pair counts as the first word, so "p.rtp" after it is not taken for the
  // folder; "-u" alone leaves no word at all.
  const Case cases[] = {
      {"", "ept4: Folder does not exist: no folder given"},
      {"-u", "ept4: Folder does not exist: no folder given"},
      {R"("" "p.rtp")", "ept4: Folder does not exist: no folder given"},
      {R"("/games/z" -u)", "ept6: Cannot find patch file: no patch file given"},
      {R"("/games/z" "p.rtp" -x)", "ept1: Illegal input option: -x"},
      {R"("/games/z" "p.rtp" "q.rtp" -u)",
       "ept35: Only one folder and one patch file may be "
       "given: q.rtp"},
  };
  for (const Case& c : cases) {
    LibraryCommandLine parsed;
    MaybeError error = ParseLibraryCommandLine(c.text, parsed);
    // Ends the test when there is no error, since the next line reads through the optional.
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->Text(), c.error);
  }
}

}  // namespace
}  // namespace ravelin::patchengine
