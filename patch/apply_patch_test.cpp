/*
 * Runs the patch entry points against temporary game folders and compares the recorded log lines,
 * window titles and folder contents with exact expectations. A fixture joins an installation, a
 * recording user interface and a context; a test then copies a built library into the folder as
 * Patchw32.dll, makes a patch from two file trees and calls ApplyPatch. Real failures come from
 * the built patch library, while a scripted library replays chosen notifications and results to
 * cover the answers that are hard to provoke. The later tests kill a run midway and check what
 * FinishInterruptedPatchRun makes of the folder, and which library IsPatchLibraryTrusted accepts.
 * Order matters throughout: trees and library must be in place before the call, and logs are
 * cleared between table rows.
 */
#include "patch/apply_patch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checksum/file_checksum.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/kill_run.h"
#include "tests/support/patch_fixtures.h"

namespace ravelin {
namespace {

using LogEntry = test_support::RecordingUserInterface::LogEntry;
using test_support::FileTree;

using test_support::Line;
// Debug lines land in the same recorded log as the others, so a whole-log comparison must list
// them too, in their place.
LogEntry DebugLine(const std::string& text) { return Line(text, kYellow); }
// Expected texts are taken from the message catalogue by id, so rewording a message there does not
// break these tests.
std::string English(int id) { return LoadBaseMessage(id); }

// Notes every title it is given, and can press Cancel when a line that
// starts with given text is written.
class TitleRecordingUi : public test_support::RecordingUserInterface {
 public:
  void ShowWindowText(WindowText which, std::string_view text, CodePage code_page) override {
    // Other window texts, such as the version label, go to the base class without being noted
    // here, so `titles` holds the progress titles alone.
    if (which == WindowText::kTitle) titles.emplace_back(text);
    RecordingUserInterface::ShowWindowText(which, text, code_page);
  }
  void ShowLogLine(std::string_view text, CodePage code_page, Colour colour) override {
    // The empty check is needed because every string starts with the empty string: without it the
    // first line written would cancel. The flag is raised before the line is recorded, and the
    // line is still recorded, so the log ends with the line that pressed Cancel.
    if (!cancel_at_line.empty() && text.starts_with(cancel_at_line) && context != nullptr)
      context->flags.AbortFlag = true;
    RecordingUserInterface::ShowLogLine(text, code_page, colour);
  }

  std::vector<std::string> titles;
  std::string cancel_at_line;
  // Not owned. It stays null until the fixture's constructor sets it, since the context is itself
  // built from this object.
  AppContext* context = nullptr;
};

class ApplyPatchTest : public ::testing::Test {
 protected:
  ApplyPatchTest() {
    install_.Attach(context_);
    context_.flags.Debug = true;
    ui_.context = &context_;
  }

  const test_support::TempFolder& game() const { return install_.game(); }
  // Ends in a slash, unlike install_.folder(). Tests that look at what the library received rely
  // on that difference to show that the slash is taken off.
  std::string folder() const { return install_.folder() + "/"; }

  // Whichever library `built` is, it gets the one name the updater loads. copy_file throws when
  // the target exists, so a second call for the same folder needs the old copy removed first.
  void InstallLibrary(const char* built) {
    std::filesystem::copy_file(built, game().Path("Patchw32.dll"));
  }

  // A patch of the game folder from `old_tree` to `new_tree`, as "update.rtp".
  void MakeGamePatch(const FileTree& old_tree, const FileTree& new_tree) {
    // The patch is computed from the trees, not from the folder, so a test may damage or remove
    // files afterwards and the patch still expects the old ones.
    test_support::WriteTree(install_.folder(), old_tree);
    test_support::MakePatch(old_tree, new_tree, game().Path("update.rtp"));
  }

  // The game's files of `tree`, as the folder holds them now.
  FileTree GameFiles(const FileTree& tree) const {
    // A missing file is left out rather than read as empty, so comparing the result with `tree`
    // fails for a lost file as well as for a changed one. Files outside `tree` go unnoticed, which
    // is why a removed file needs a check of its own.
    FileTree now;
    for (const auto& [name, contents] : tree) {
      std::string path = game().Path(name);
      if (std::filesystem::exists(path)) now[name] = game().ReadFile(name);
    }
    return now;
  }

  // Order matters: context_ is initialised from install_, ui_ and clock_, so it must be declared
  // after them. It is then also destroyed first, while what it refers to still exists.
  test_support::TestInstallation install_;
  TitleRecordingUi ui_;
  test_support::FakeClock clock_;
  AppContext context_{install_.Services(ui_, clock_)};
};

// Together the two trees hold three kinds of change: two files that differ, data/old.txt that
// exists only here and data/added.txt that exists only in the new one. That makes four files to
// patch, on which the counts and the 25% steps below rest.
const FileTree kOldGame = {
    {"zarnoth.exe", test_support::BinaryLike(40000, 1)},
    {"data/rules.2da", test_support::BinaryLike(3000, 2)},
    {"data/old.txt", "to be removed"},
};
const FileTree kNewGame = {
    {"zarnoth.exe", test_support::ScatterEdits(test_support::BinaryLike(40000, 1), 20, 3)},
    {"data/rules.2da", test_support::BinaryLike(3500, 4)},
    {"data/added.txt", "new in 1.04"},
};

TEST_F(ApplyPatchTest, AppliesAPatchFileThroughTheLibraryAndDeletesIt) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  MakeGamePatch(kOldGame, kNewGame);
  std::vector<LogEntry> expected;
  // The library announces the new tree's files in name order and the removed file last. The whole
  // log is compared, so this order is part of the expectation.
  for (const char* name : {"data/added.txt", "data/rules.2da", "zarnoth.exe", "data/old.txt"})
    expected.push_back(Line(English(kMsgPatchingFile) + " " + name, kWhite));
  expected.push_back(Line(English(kMsgPatchFileApplied), kWhite));
  context_.flags.AbortFlag = true;  // a Cancel before the patch is forgotten

  EXPECT_TRUE(ApplyPatch(context_, folder(), "update.rtp"));

  EXPECT_EQ(ui_.log, expected);
  EXPECT_EQ(GameFiles(kNewGame), kNewGame);
  // GameFiles(kNewGame) looks up only the new names and would miss an old file left behind.
  EXPECT_FALSE(std::filesystem::exists(game().Path("data/old.txt")));
  EXPECT_FALSE(std::filesystem::exists(game().Path("update.rtp")));
  // Four files give one title per finished file: 1 of 4 is 25%, 2 of 4 is 50%, and so on. There is
  // no title for 0%.
  EXPECT_EQ(ui_.titles,
            (std::vector<std::string>{"Ravelin - 25% patched", "Ravelin - 50% patched",
                                      "Ravelin - 75% patched", "Ravelin - 100% patched"}));
  EXPECT_EQ(context_.patch.PatchFileTotal, 4);
  EXPECT_EQ(context_.patch.PatchedFileCount, 4);
}

TEST_F(ApplyPatchTest, FoldersOfAnyLengthReachTheLibrary) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  // Each round adds 26 characters to the 5 of "games", so the loop ends after 12 rounds at 317.
  // The length comes from depth, because a single name that long would be refused by common file
  // systems.
  std::string deep = "games";
  while (deep.size() < 300) deep += "/a folder with a long name";
  game().MakeFolder(deep);
  test_support::WriteTree(game().Path(deep), kOldGame);
  std::filesystem::copy_file(RAVELIN_PATCH_LIBRARY, game().Path(deep + "/Patchw32.dll"));
  // The patch file lies outside the deep folder, so the library copy is the one extra entry to
  // take out before the trees are compared.
  test_support::MakePatch(kOldGame, kNewGame, game().Path("update.rtp"));

  EXPECT_TRUE(ApplyPatch(context_, game().Path(deep) + "/", "update.rtp"));

  FileTree after = test_support::ReadTree(game().Path(deep));
  after.erase("Patchw32.dll");
  EXPECT_EQ(after, kNewGame);
  EXPECT_EQ(ui_.log.back(), Line(English(kMsgPatchFileApplied), kWhite));
}

// The failures the library reports, each produced for real.
TEST_F(ApplyPatchTest, AMissingOldFileStopsThePatch) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  MakeGamePatch(kOldGame, kNewGame);
  std::filesystem::remove(game().Path("data/rules.2da"));

  EXPECT_FALSE(ApplyPatch(context_, folder(), "update.rtp"));

  // Just the last line is compared, since lines for files already announced may come before the
  // error.
  EXPECT_EQ(ui_.log.back(), Line(English(kMsgOldFileMissing), kRed));
  // A failed patch keeps its file, where a successful one deletes it.
  EXPECT_TRUE(std::filesystem::exists(game().Path("update.rtp")));
  EXPECT_EQ(game().ReadFile("zarnoth.exe"), kOldGame.at("zarnoth.exe"));
}

TEST_F(ApplyPatchTest, AGameFileOfAnotherVersionIsNamedWithItsSizeAndChecksum) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  MakeGamePatch(kOldGame, kNewGame);
  // This text is 20 characters long, which is the size expected below, and the expected checksum
  // belongs to these same bytes. Changing the text means changing both numbers.
  game().WriteFile("data/rules.2da", "edited by the player");

  EXPECT_FALSE(ApplyPatch(context_, folder(), "update.rtp"));

  std::vector<LogEntry> tail(ui_.log.end() - 4, ui_.log.end());
  // The path is the folder, a backslash and the name as the patch spells it, so both kinds of
  // separator appear in one line.
  EXPECT_EQ(tail, (std::vector<LogEntry>{
                      Line(English(kMsgWrongFileVersion), kRed),
                      Line(install_.folder() + "\\data/rules.2da", kRed),
                      Line(English(kMsgFileSize) + "20", kRed),
                      Line(English(kMsgFileChecksum) + "3726814906f6ab19e0a4cc0ebdef35b7", kRed),
                  }));
  EXPECT_EQ(game().ReadFile("data/rules.2da"), "edited by the player");
}

TEST_F(ApplyPatchTest, ADamagedPatchFileIsCalledCorrupted) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  MakeGamePatch(kOldGame, kNewGame);
  std::string patch = game().ReadFile("update.rtp");
  // Changes 100 bytes, from 200 before the end up to 100 before it, and leaves the length alone.
  // XOR with a value other than zero alters every byte it touches, which writing a fixed byte over
  // them would not guarantee.
  for (size_t i = patch.size() - 200; i < patch.size() - 100; ++i) patch[i] ^= 0x5A;
  game().WriteFile("update.rtp", patch);

  EXPECT_FALSE(ApplyPatch(context_, folder(), "update.rtp"));

  std::vector<LogEntry> tail(ui_.log.end() - 2, ui_.log.end());
  EXPECT_EQ(tail, (std::vector<LogEntry>{Line(English(kMsgPatchFileInvalid), kRed),
                                         Line(English(kMsgPatchFileMayBeCorrupted), kRed)}));
  // The damage must be noticed before any old file is replaced, so the whole old tree is compared.
  EXPECT_EQ(GameFiles(kOldGame), kOldGame);
}

TEST_F(ApplyPatchTest, AFolderThatAnotherRunPatchesIsInUse) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  MakeGamePatch(kOldGame, kNewGame);
  // A flock lock belongs to the open file description, so the library's own attempt on the folder
  // conflicts with this one even though both are in the same process.
  int held = open(install_.folder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  // LOCK_NB turns a lock that is already taken into a failed assertion instead of a test that
  // hangs.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  EXPECT_FALSE(ApplyPatch(context_, folder(), "update.rtp"));
  close(held);

  // The busy line stands alone: the lock is tried before any file is announced.
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{Line(English(kMsgPatchLibraryBusy), kRed)});
  EXPECT_TRUE(std::filesystem::exists(game().Path("update.rtp")));
}

TEST_F(ApplyPatchTest, CancelStopsTheLibraryAndLeavesTheOldGame) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  MakeGamePatch(kOldGame, kNewGame);
  // The first "patching file" line sets AbortFlag from inside the log call, as a player pressing
  // Cancel during the patch would.
  ui_.cancel_at_line = English(kMsgPatchingFile);

  EXPECT_FALSE(ApplyPatch(context_, folder(), "update.rtp"));

  // ApplyPatch adds no line of its own for a cancel. Its caller ApplyPatchArchive looks at
  // AbortFlag afterwards and writes the abort message. The size is asserted because log[0] is read
  // next.
  ASSERT_EQ(ui_.log.size(), 1u);
  EXPECT_TRUE(ui_.log[0].text.starts_with(English(kMsgPatchingFile)));
  EXPECT_EQ(GameFiles(kOldGame), kOldGame);
  EXPECT_TRUE(std::filesystem::exists(game().Path("update.rtp")));
}

TEST_F(ApplyPatchTest, WithoutALibraryNothingIsPatched) {
  // The game is in a folder of its own; the current folder holds a library
  // of the same name, which is never the one taken.
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  game().MakeFolder("game");
  test_support::WriteTree(game().Path("game"), kOldGame);
  test_support::MakePatch(kOldGame, kNewGame, game().Path("update.rtp"));

  EXPECT_FALSE(ApplyPatch(context_, game().Path("game") + "/", "update.rtp"));

  // A missing library is told in a debug line alone; one that is there but lacks the entry gets a
  // red line as well, as the next test shows.
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{
                         DebugLine("Failed to export RTPatchApply32@12 from Patchw32.dll")});
  EXPECT_EQ(test_support::ReadTree(game().Path("game")), kOldGame);
}

TEST_F(ApplyPatchTest, ALibraryWithoutTheEntryIsNamed) {
  // No update.rtp is made here, because the call fails at the library's entry before the patch
  // file matters.
  InstallLibrary(RAVELIN_NO_ENTRY_LIBRARY);

  EXPECT_FALSE(ApplyPatch(context_, folder(), "update.rtp"));

  ASSERT_EQ(ui_.log.size(), 2u);
  EXPECT_TRUE(ui_.log[0].text.starts_with(English(kMsgPatchLibraryLinkFailed)));
  // The red line is matched by its start, the entry's name and its colour; the rest of its wording
  // is left open.
  EXPECT_NE(ui_.log[0].text.find("RTPatchApply32"), std::string::npos);
  EXPECT_EQ(ui_.log[0].colour, kRed);
  EXPECT_EQ(ui_.log[1], DebugLine("Failed to export RTPatchApply32@12 from Patchw32.dll"));
}

// Through a library that sends what its script says.
class ScriptedPatchTest : public ApplyPatchTest {
 protected:
  // The base fixture is complete by now, so the folder exists. Tests of this class must not call
  // InstallLibrary again, as the name is taken.
  ScriptedPatchTest() { InstallLibrary(RAVELIN_SCRIPTED_LIBRARY); }

  // The script takes the place of the patch file and is written anew for each run, because a run
  // that counts as applied deletes it. A "notify" line sends one notification, and "result" gives
  // the library's return value.
  bool Run(const std::string& script) {
    game().WriteFile("script.rtp", script);
    return ApplyPatch(context_, folder(), "script.rtp");
  }
};

TEST(PatchLibraryCommandLineTest, NamesTheFolderAndThePatchFile) {
  struct Case {
    std::string folder;
    std::string command_line;
  };
  // One trailing separator is dropped, so "//" keeps one slash. A root keeps its own: "/" would
  // become empty, and "C:" without the backslash means the current folder of that drive. The space
  // after -u is part of the expected text.
  for (const Case& c : std::vector<Case>{
           {"/games/zarnoth/", "\"/games/zarnoth\" \"update.rtp\" -u "},
           {"/games/zarnoth", "\"/games/zarnoth\" \"update.rtp\" -u "},
           {"/games/zarnoth//", "\"/games/zarnoth/\" \"update.rtp\" -u "},
           {"C:\\", "\"C:\\\" \"update.rtp\" -u "},
           {"C:\\Games\\Zarnoth\\", "\"C:\\Games\\Zarnoth\" \"update.rtp\" -u "},
           {"/", "\"/\" \"update.rtp\" -u "},
       }) {
    EXPECT_EQ(PatchLibraryCommandLine(c.folder, "update.rtp"), c.command_line) << c.folder;
  }
}

TEST_F(ScriptedPatchTest, TheLibraryIsGivenTheCommandLine) {
  EXPECT_TRUE(Run("result 0\n"));
  EXPECT_EQ(game().ReadFile("command-line.txt"),
            "\"" + install_.folder() + "\" \"script.rtp\" -u ");
}

TEST_F(ScriptedPatchTest, WhatFinishingAnInterruptedPatchGives) {
  struct Case {
    std::string result;
    // False means the folder may be left between two versions. A busy library, 32768, still gives
    // true, as another run is at work on the folder; a real failure such as 22 gives false and a
    // red line with its cause.
    bool consistent;
    std::vector<LogEntry> log;
  };
  for (const Case& c : std::vector<Case>{
           {"0", true, {}},
           {"32768", true, {DebugLine("Another run of Patchw32.dll is patching the game folder.")}},
           {"22",
            false,
            {Line("A game update that was stopped midway could not be finished or undone.", kRed),
             Line(English(kMsgFileRenameFailed), kRed)}},
       }) {
    ui_.log.clear();
    game().WriteFile("finish-result.txt", c.result);
    EXPECT_EQ(FinishInterruptedPatchRun(context_, folder()), c.consistent) << c.result;
    EXPECT_EQ(ui_.log, c.log) << c.result;
    // The library gets the folder without the trailing slash that was passed in.
    EXPECT_EQ(game().ReadFile("finish-folder.txt"), install_.folder());
  }
}

TEST_F(ScriptedPatchTest, ResultsOfTheLibrary) {
  struct Case {
    std::string script;
    bool applied;
    std::vector<LogEntry> log;
    bool patch_file_kept;
  };
  // 32768 is a busy folder and 32769 a stopped patch, which adds no line here because the stop has
  // been explained by whatever caused it. Other results that are not 0 are shown by number, yet
  // count as applied and delete the patch file. 4294967295 is the largest 32-bit unsigned value
  // and would read -1 if it were printed as signed.
  for (const Case& c : std::vector<Case>{
           {"result 0\n", true, {Line(English(kMsgPatchFileApplied), kWhite)}, false},
           {"result 32768\n", false, {Line(English(kMsgPatchLibraryBusy), kRed)}, true},
           {"result 32769\n", false, {}, true},
           {"result 7\n", true, {Line(English(kMsgPatchUnknownResult) + "7", kRed)}, false},
           {"result 4294967295\n",
            true,
            {Line(English(kMsgPatchUnknownResult) + "4294967295", kRed)},
            false},
       }) {
    ui_.log.clear();
    EXPECT_EQ(Run(c.script), c.applied) << c.script;
    EXPECT_EQ(ui_.log, c.log) << c.script;
    EXPECT_EQ(std::filesystem::exists(game().Path("script.rtp")), c.patch_file_kept) << c.script;
  }
}

TEST_F(ScriptedPatchTest, NotificationsAndWhetherTheLibraryGoesOn) {
  struct Case {
    std::string notification;
    std::vector<LogEntry> log;
    // Whether the callback lets the library continue after this notification. The log alone would
    // not show it, so Run's result is compared with it too.
    bool goes_on;
  };
  const std::string text = "data/rules.2da";
  // Notification 3 carries an error text whose "ept" number picks the message, here 15 for a
  // missing old file. The unlisted numbers 0, 27 and 29 are shown in red but do not stop the
  // patch.
  for (const Case& c : std::vector<Case>{
           {"notify 1", {}, true},
           {"notify 25", {}, true},
           {"notify 3 text ept15: old file missing",
            {Line(English(kMsgOldFileMissing), kRed)},
            false},
           {"notify 13 text " + text,
            {Line(English(kMsgPatchFileInvalid) + text, kRed),
             Line(English(kMsgPatchFileMayBeCorrupted), kRed)},
            false},
           {"notify 14 text " + text,
            {Line(English(kMsgPatchFileInvalid) + text, kRed),
             Line(English(kMsgPatchFileMayBeCorrupted), kRed)},
            false},
           {"notify 15 text " + text, {Line(English(kMsgInvalidPassword) + text, kRed)}, false},
           {"notify 16 text " + text, {Line(English(kMsgInvalidPassword) + text, kRed)}, false},
           {"notify 17 text disk 2",
            {Line(English(kMsgPatchAskedForNextDisk) + "disk 2", kRed)},
            false},
           {"notify 18 text disk 2",
            {Line(English(kMsgPatchAskedForNextDisk) + "disk 2", kRed)},
            false},
           {"notify 26 text " + text, {Line(English(kMsgRebootToFinishPatch) + text, kRed)}, true},
           {"notify 28 record " + text,
            {Line("Delayed patching peformed on the file (file in use): " + text, kRed)},
            true},
           {"notify 0", {Line("Default Message ID from RTPatch: 0", kRed)}, true},
           {"notify 27", {Line("Default Message ID from RTPatch: 27", kRed)}, true},
           {"notify 29", {Line("Default Message ID from RTPatch: 29", kRed)}, true},
       }) {
    ui_.log.clear();
    // "stopped 32769" is what the library returns when the callback tells it to stop; otherwise it
    // reaches "result 0". One script therefore serves both outcomes, and the applied line appears
    // in just the second.
    bool applied = Run(c.notification + "\nstopped 32769\nresult 0\n");
    std::vector<LogEntry> expected = c.log;
    if (c.goes_on) expected.push_back(Line(English(kMsgPatchFileApplied), kWhite));
    EXPECT_EQ(applied, c.goes_on) << c.notification;
    EXPECT_EQ(ui_.log, expected) << c.notification;
  }
}

TEST_F(ScriptedPatchTest, TheTitleShowsEachWholePercentOnce) {
  struct Case {
    int files;
    std::vector<std::string> titles;
  };
  // Percentages are rounded to the nearest whole: 2 of 3 files is 66.7, shown as 67. With no files
  // there must be no title and no division by the total of 0.
  for (const Case& c : std::vector<Case>{
           {4,
            {"Ravelin - 25% patched", "Ravelin - 50% patched", "Ravelin - 75% patched",
             "Ravelin - 100% patched"}},
           {3, {"Ravelin - 33% patched", "Ravelin - 67% patched", "Ravelin - 100% patched"}},
           {0, {}},
       }) {
    ui_.titles.clear();
    std::string script = "notify 6 number " + std::to_string(c.files) + "\n";
    // Each file is begun with 7, moved to half with 5 (16384 of 32768) and ended with 8. The half
    // step must not produce a title, or the four-file case would show more than its four.
    for (int i = 0; i < c.files; ++i)
      script += "notify 7 text f" + std::to_string(i) + "\nnotify 5 number 16384\nnotify 8\n";
    EXPECT_TRUE(Run(script + "result 0\n"));
    EXPECT_EQ(ui_.titles, c.titles) << c.files;
  }
}

TEST_F(ScriptedPatchTest, TheBarsFollowTheFiles) {
  EXPECT_TRUE(
      Run("notify 6 number 2\nnotify 7 text a\nnotify 5 number 16384\nnotify 8\n"
          "notify 7 text b\nresult 0\n"));
  // File "a" was ended with 8, so the main bar stands at 1 of 2. File "b" was only begun, so the
  // detail bar is back at 0. The result 0 does not fill the bars; ApplyPatchArchive does that once
  // the rest is in place.
  EXPECT_EQ(context_.progress.main.upper, 2);
  EXPECT_EQ(context_.progress.main.position, 1);
  EXPECT_EQ(context_.progress.detail.upper, 32768);
  EXPECT_EQ(context_.progress.detail.position, 0);
  EXPECT_EQ(context_.patch.CurrentPatchedFile, "b");
}

TEST_F(ScriptedPatchTest, CancelStopsAtTheNextNotification) {
  ui_.cancel_at_line = English(kMsgPatchingFile);
  EXPECT_FALSE(Run("notify 6 number 2\nnotify 7 text a\nnotify 8\nresult 0\n"));
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{Line(English(kMsgPatchingFile) + " a", kWhite)});
  // Cancel is pressed while "a" is being announced, so its end is not counted and the file total
  // never moves from 0.
  EXPECT_EQ(context_.patch.PatchedFileCount, 0);
}

TEST_F(ApplyPatchTest, ErrorTextsOfTheLibrary) {
  struct Case {
    std::string text;
    std::vector<LogEntry> log;
  };
  // The digits must follow "ept" directly: "ept0029" is 29 despite its zeros and "ept37x" is 37,
  // but "ept 29" has no number. An unknown number such as 38, or one too long to hold, falls back
  // to the general failure with the whole text, so nothing the library said is lost.
  for (const Case& c : std::vector<Case>{
           {"ept0029: disk full", {Line(English(kMsgPatchDiskFull), kRed)}},
           {"ept 29: disk full", {Line(English(kMsgPatchApplyFailed) + "ept 29: disk full", kRed)}},
           {"no marker", {Line(English(kMsgPatchApplyFailed) + "no marker", kRed)}},
           {"ept", {Line(English(kMsgPatchApplyFailed) + "ept", kRed)}},
           {"ept1", {Line(English(kMsgIllegalInputOption), kRed)}},
           {"ept37x", {Line(English(kMsgErrorMessageFileOpenFailed), kRed)}},
           {"ept38", {Line(English(kMsgPatchApplyFailed) + "ept38", kRed)}},
           {"ept99999999999999999999999",
            {Line(English(kMsgPatchApplyFailed) + "ept99999999999999999999999", kRed)}},
           {"Ept5 ept9",
            {Line(English(kMsgPatchFileInvalid), kRed),
             Line(English(kMsgPatchFileMayBeCorrupted), kRed)}},
       }) {
    ui_.log.clear();
    ReportPatchError(context_, c.text);
    EXPECT_EQ(ui_.log, c.log) << c.text;
  }
}

TEST_F(ApplyPatchTest, AFileThatCannotBeReadIsNamedWithoutItsChecksum) {
  // Error 36 does not carry the file's name in its text; the name comes from the file last
  // announced. As this one does not exist, a single line replaces the size and checksum lines.
  context_.patch.CurrentPatchedFile = "missing.bin";
  ReportPatchError(context_, "ept36: wrong version");
  std::string path = install_.folder() + "\\missing.bin";
  EXPECT_EQ(ui_.log, (std::vector<LogEntry>{
                         Line(English(kMsgWrongFileVersion), kRed),
                         Line(path, kRed),
                         Line("Unable to determine checksum for file: " + path, kRed),
                     }));
}

// A run killed in the middle of its patch: the next start puts the folder
// at one version.
TEST_F(ApplyPatchTest, AnInterruptedPatchIsFinishedOrUndone) {
  struct Case {
    std::string point;
    const FileTree* expected;
  };
  // A run killed at "staged 1" has to end at the old version, and one killed at "swapped 1" at the
  // new one. Each row gets a folder of its own, so remains of one kill cannot affect the other.
  for (const Case& c : std::vector<Case>{{"staged 1", &kOldGame}, {"swapped 1", &kNewGame}}) {
    test_support::TempFolder game_folder;
    test_support::WriteTree(game_folder.path(), kOldGame);
    test_support::MakePatch(kOldGame, kNewGame, game_folder.Path("update.rtp"));
    test_support::RunKilledAt(game_folder.path(), game_folder.Path("update.rtp"), c.point);
    std::filesystem::copy_file(RAVELIN_PATCH_LIBRARY, game_folder.Path("Patchw32.dll"));

    EXPECT_TRUE(FinishInterruptedPatchRun(context_, game_folder.path() + "/")) << c.point;

    FileTree after = test_support::ReadTree(game_folder.path());
    // The patch and the library belong to neither version. What is left must equal the whole tree,
    // so working files left by the killed run would fail the comparison as well.
    after.erase("update.rtp");
    after.erase("Patchw32.dll");
    EXPECT_EQ(after, *c.expected) << c.point;
  }
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{});
}

// With the publisher's keys the library is loaded only when it is the one
// that the autopatcher manifest accepted in this run names.
TEST_F(ApplyPatchTest, WithKeysOnlyTheLibraryTheSignedManifestNamesIsTrusted) {
  InstallLibrary(RAVELIN_PATCH_LIBRARY);
  std::string library_checksum;
  ASSERT_EQ(ComputeFileChecksum(game().Path("Patchw32.dll"), library_checksum), 1);
  // Rows run in order on one folder. The wrong checksum has 32 characters like a real one, so it
  // is refused for its value and not its length. Without keys even an absent library passes, since
  // this check is not the one that looks for it.
  struct Case {
    const char* name;
    bool keys;
    std::string accepted;
    bool library_there;
    std::vector<LogEntry> lines;  // empty: trusted
  } cases[] = {
      {"no keys", false, "", true, {}},
      {"no keys, no library", false, "", false, {}},
      {"the manifest's library", true, library_checksum, true, {}},
      {"no manifest accepted",
       true,
       "",
       true,
       {Line("Refused Patchw32.dll: no signed manifest named its checksum", kRed)}},
      {"another library",
       true,
       std::string(32, '4'),
       true,
       {Line("Refused Patchw32.dll: its checksum is not the one the signed manifest names", kRed)}},
      {"no library",
       true,
       library_checksum,
       false,
       {Line("Refused Patchw32.dll: it cannot be read", kRed)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.publisher_keys.clear();
    if (c.keys) context_.publisher_keys = {Ed25519PublicKey{}};
    context_.accepted_patch_library_checksum = c.accepted;
    // The second row removes the library and the third needs it again. It is copied only when
    // missing, because copying over an existing file throws.
    if (c.library_there && !std::filesystem::exists(game().Path("Patchw32.dll"))) {
      InstallLibrary(RAVELIN_PATCH_LIBRARY);
    }
    if (!c.library_there) std::filesystem::remove(game().Path("Patchw32.dll"));
    ui_.log.clear();

    EXPECT_EQ(IsPatchLibraryTrusted(context_, folder()), c.lines.empty());
    EXPECT_EQ(ui_.log, c.lines);
  }
}

// With keys, finishing an interrupted patch at start-up, before any
// manifest was accepted, leaves the library unloaded and the folder as it
// is; the library the signed manifest names finishes it.
TEST_F(ApplyPatchTest, WithKeysAnInterruptedPatchWaitsForACheckedLibrary) {
  test_support::TempFolder game_folder;
  test_support::WriteTree(game_folder.path(), kOldGame);
  test_support::MakePatch(kOldGame, kNewGame, game_folder.Path("update.rtp"));
  test_support::RunKilledAt(game_folder.path(), game_folder.Path("update.rtp"), "swapped 1");
  std::filesystem::copy_file(RAVELIN_PATCH_LIBRARY, game_folder.Path("Patchw32.dll"));
  // Taken after the library is copied in, so the comparison below covers the library and the
  // remains of the killed run too.
  const FileTree interrupted = test_support::ReadTree(game_folder.path());
  context_.publisher_keys = {Ed25519PublicKey{}};

  // Waiting for a manifest is not reported as a failure: the answer is true although the folder is
  // still between versions, and the debug line is the one trace of it.
  EXPECT_TRUE(FinishInterruptedPatchRun(context_, game_folder.path() + "/"));

  EXPECT_EQ(test_support::ReadTree(game_folder.path()), interrupted);
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{DebugLine(
                         "Patchw32.dll is not loaded before a signed manifest names it: " +
                         game_folder.path() + "/Patchw32.dll")});

  // Filling this field is what accepting a manifest amounts to here. The same call as before then
  // loads the library and finishes the patch.
  ASSERT_EQ(ComputeFileChecksum(game_folder.Path("Patchw32.dll"),
                                context_.accepted_patch_library_checksum),
            1);
  EXPECT_TRUE(FinishInterruptedPatchRun(context_, game_folder.path() + "/"));
  FileTree after = test_support::ReadTree(game_folder.path());
  after.erase("update.rtp");
  after.erase("Patchw32.dll");
  EXPECT_EQ(after, kNewGame);
}

TEST_F(ApplyPatchTest, NothingToFinishWithoutALibrary) {
  // An absent library gives true without even the debug line that ApplyPatch writes, so an
  // ordinary start-up stays quiet.
  EXPECT_TRUE(FinishInterruptedPatchRun(context_, folder()));
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{});
}

// A folder whose name holds a double quote (a legal name here) would split
// the library's command line into other words: it is refused before the
// library runs, with a line that names the cause.
TEST_F(ApplyPatchTest, AFolderWithAQuoteInItsNameIsRefusedWithItsCause) {
  const std::string sub = "My \"Best\" Games";
  game().MakeFolder(sub);
  test_support::WriteTree(game().Path(sub), kOldGame);
  std::filesystem::copy_file(RAVELIN_PATCH_LIBRARY, game().Path(sub + "/Patchw32.dll"));
  test_support::MakePatch(kOldGame, kNewGame, game().Path("update.rtp"));

  bool applied = ApplyPatch(context_, game().Path(sub) + "/", "update.rtp");

  FileTree after = test_support::ReadTree(game().Path(sub));
  after.erase("Patchw32.dll");
  EXPECT_FALSE(applied);
  // The refusal must come before the library touches anything, so the whole tree is compared, not
  // just the result.
  EXPECT_EQ(after, kOldGame);
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{
                         Line("The patch library cannot take a name that holds a double quote: " +
                                  game().Path(sub) + "/",
                              kRed)});
}

}  // namespace
}  // namespace ravelin
