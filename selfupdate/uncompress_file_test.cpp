/*
 * Runs the expansion on real files in a temporary installed game, with pieces made by the
 * mscompress tool, and compares the returned code, the files left behind and the exact log lines.
 * The fixture supplies the context, the recorded log and a clock whose sleeps can be hooked, so
 * the retry tests can read its times and change files between tries. Links to folders outside
 * check that neither the source nor the destination leads the expansion out.
 */
#include "selfupdate/uncompress_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/lz_expand.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
namespace fs = std::filesystem;

// The array counts its terminating zero, so the tests expect sizeof kProgram - 1 bytes, which is
// 43.
constexpr char kProgram[] = "the new program, long enough for mscompress";

class UncompressFileTest : public test_support::InstalledGameTest {
 protected:
  // "temp\piece.ex_" in the game folder: kProgram compressed by mscompress.
  void WritePiece() {
    install_.game().MakeFolder("temp");
    install_.game().WriteFile("temp/piece.exe", kProgram);
    test_support::CommandResult result =
        test_support::RunCommand("mscompress '" + install_.game().Path("temp/piece.exe") + "'");
    ASSERT_EQ(result.status, 0) << result.output;
    // mscompress appends "_" to the full name, giving "piece.exe_", so the rename produces the
    // updater's form of the name. The uncompressed original is removed to leave the compressed
    // piece alone in "temp".
    fs::rename(install_.game().Path("temp/piece.exe_"), install_.game().Path("temp/piece.ex_"));
    fs::remove(install_.game().Path("temp/piece.exe"));
  }

  // The log shows the source as the caller spelled it, backslash included, not its host path. The
  // code asks for white, but a white debug line is recorded as yellow, while red ones stay red.
  const Entry kDecompressing = {"Decompressing file: temp\\piece.ex_\r\n", kYellow};
};

TEST_F(UncompressFileTest, ExpandsOverAReadOnlyFileAndDeletesTheSource) {
  WritePiece();
  install_.game().WriteFile("Piece.exe", "the old program");
  ASSERT_TRUE(SetFileAttributes(install_.game().Path("Piece.exe"), kFileAttributeReadOnly).ok());

  // The destination is spelled in another case than the file on disk. Reading the result back as
  // "Piece.exe" shows that the existing file was replaced and no second one was made beside it.
  EXPECT_EQ(UncompressFile(context_, "temp\\piece.ex_", "PIECE.EXE"),
            static_cast<int64_t>(sizeof kProgram - 1));
  EXPECT_EQ(install_.game().ReadFile("Piece.exe"), kProgram);
  EXPECT_FALSE(install_.game().Exists("temp/piece.ex_"));
  // UncompressFile writes no line about its success; that line comes from LogLzError.
  EXPECT_EQ(ui_.log, std::vector<Entry>{kDecompressing});
}

TEST_F(UncompressFileTest, AFailureKeepsBothFiles) {
  install_.game().MakeFolder("temp");
  install_.game().WriteFile("temp/piece.ex_", "not compressed at all");
  install_.game().WriteFile("piece.exe", "the old program");

  // The source exists but is not in the compressed format, which gives the same code as a source
  // that cannot be opened.
  EXPECT_EQ(UncompressFile(context_, "temp\\piece.ex_", "piece.exe"), kLzErrorBadInHandle);
  EXPECT_EQ(install_.game().ReadFile("piece.exe"), "the old program");
  EXPECT_EQ(install_.game().ReadFile("temp/piece.ex_"), "not compressed at all");
  EXPECT_EQ(ui_.log, std::vector<Entry>{kDecompressing});
}

// Links planted in the game folder lead out of it: a compressed piece out
// there is never expanded in, and the read-only attribute of a file out
// there is never cleared; a link in the destination's place is replaced.
TEST_F(UncompressFileTest, ALinkOutOfTheGameFolderIsNeverFollowed) {
  WritePiece();
  test_support::TempFolder outside;
  fs::copy_file(install_.game().Path("temp/piece.ex_"), outside.Path("planted.ex_"));
  outside.WriteFile("program", "a program outside");
  // With the owner's write permission gone, clearing the read-only attribute through the link
  // would show up as a changed permission in expect_outside_untouched.
  fs::permissions(outside.Path("program"), fs::perms::owner_read);
  fs::create_symlink(outside.Path("planted.ex_"), install_.game().Path("temp/planted.ex_"));
  fs::create_symlink(outside.Path("program"), install_.game().Path("piece.exe"));
  auto expect_outside_untouched = [&] {
    EXPECT_EQ(outside.ReadFile("program"), "a program outside");
    EXPECT_EQ(fs::status(outside.Path("program")).permissions(), fs::perms::owner_read);
    EXPECT_TRUE(outside.Exists("planted.ex_"));
  };

  EXPECT_EQ(UncompressFile(context_, "temp\\planted.ex_", "new.exe"), kLzErrorBadInHandle);
  EXPECT_FALSE(install_.game().Exists("new.exe"));
  expect_outside_untouched();
  // An absolute path outside is turned down by GameFolderRelative before any file is touched, so
  // "piece.ex_" is still there for the last expansion below.
  EXPECT_EQ(UncompressFile(context_, "temp\\piece.ex_", outside.Path("program")),
            kLzErrorBadOutHandle);
  expect_outside_untouched();

  // An absolute path inside the game folder is accepted. Its last component is not resolved, so
  // the link at "piece.exe" is itself the destination and gives way to a regular file.
  EXPECT_EQ(UncompressFile(context_, "temp\\piece.ex_", install_.folder() + "/piece.exe"),
            static_cast<int64_t>(sizeof kProgram - 1));
  EXPECT_FALSE(fs::is_symlink(install_.game().Path("piece.exe")));
  EXPECT_EQ(install_.game().ReadFile("piece.exe"), kProgram);
  expect_outside_untouched();
}

// The same expansion in a folder that is not the current one: the source
// goes once it is expanded, and a link out of the folder is not followed.
TEST_F(UncompressFileTest, InAnotherFolderExpandsBelowItOnly) {
  // The piece is made in the game folder and copied from there, so the game folder keeps its own
  // "temp/piece.ex_" throughout.
  WritePiece();
  test_support::TempFolder folder;
  test_support::TempFolder outside;
  fs::copy_file(install_.game().Path("temp/piece.ex_"), folder.Path("piece.ex_"));
  fs::copy_file(install_.game().Path("temp/piece.ex_"), outside.Path("planted.ex_"));
  fs::create_symlink(outside.Path("planted.ex_"), folder.Path("planted.ex_"));

  EXPECT_EQ(UncompressFileIn(context_, folder.path(), "planted.ex_", "planted.exe"),
            kLzErrorBadInHandle);
  EXPECT_FALSE(folder.Exists("planted.exe"));
  EXPECT_TRUE(outside.Exists("planted.ex_"));

  EXPECT_EQ(UncompressFileIn(context_, folder.path(), "piece.ex_", "piece.exe"),
            static_cast<int64_t>(sizeof kProgram - 1));
  EXPECT_EQ(folder.ReadFile("piece.exe"), kProgram);
  EXPECT_FALSE(folder.Exists("piece.ex_"));
  // A destination wrongly taken relative to the current folder would have appeared here.
  EXPECT_FALSE(install_.game().Exists("piece.exe"));
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"Decompressing file: planted.ex_\r\n", kYellow},
                                         {"Decompressing file: piece.ex_\r\n", kYellow}}));
}

TEST_F(UncompressFileTest, LogLzErrorNamesEachCode) {
  // The texts of messages 2114 and 2066 as they reach the log. They are not debug lines, so they
  // are expected with the debug flag off as well.
  const Entry kFailed = {"Failed to uncompress file: temp\\piece.ex_\r\n", kRed};
  const Entry kCouldNotWrite = {"Could not write patch file to local drive.\r\n", kRed};
  struct Case {
    int64_t code;
    bool beta;
    bool debug;
    std::vector<Entry> lines;
  };
  // Codes are written as plain numbers, which also pins the values of the constants. Any result
  // from 0 up counts as success. For -2 outside the beta client the name comes between the two
  // messages and vanishes without the debug flag; on the beta client the name is red, always
  // shown, and the write message is left out.
  const Case kCases[] = {
      {0, false, true, {{"UncompressFile uncompressed successfully.\r\n", kYellow}}},
      {12345, true, true, {{"UncompressFile uncompressed successfully.\r\n", kYellow}}},
      {0, false, false, {}},
      {-1, false, true, {kFailed, {"LZERROR_BADINHANDLE\r\n", kRed}}},
      {-1, false, false, {kFailed}},
      {-1, true, false, {kFailed, {"LZERROR_BADINHANDLE\r\n", kRed}}},
      {-2, false, true, {kFailed, {"LZERROR_BADOUTHANDLE\r\n", kYellow}, kCouldNotWrite}},
      {-2, false, false, {kFailed, kCouldNotWrite}},
      {-2, true, false, {kFailed, {"LZERROR_BADOUTHANDLE\r\n", kRed}}},
      {-2, true, true, {kFailed, {"LZERROR_BADOUTHANDLE\r\n", kRed}}},
      {-3, false, true, {kFailed, {"LZERROR_READ\r\n", kRed}}},
      {-4, false, true, {kFailed, {"LZERROR_WRITE\r\n", kRed}}},
      {-5, true, false, {kFailed, {"LZERROR_GLOBALLOC\r\n", kRed}}},
      {-6, false, true, {kFailed, {"LZERROR_GLOBLOCK\r\n", kRed}}},
      {-7, false, true, {kFailed, {"Unknown LZ error -7\r\n", kRed}}},
      {-7, false, false, {kFailed}},
      {-100, true, false, {kFailed, {"Unknown LZ error -100\r\n", kRed}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.beta ? " beta" : "") + (c.debug ? " debug" : ""));
    context_.install.BetaClientInstall = c.beta;
    context_.flags.Debug = c.debug;
    // The recorded log grows across calls, so without this each case would also see the lines of
    // those before it.
    ui_.log.clear();
    LogLzError(context_, c.code, "temp\\piece.ex_");
    EXPECT_EQ(ui_.log, c.lines);
  }
}

TEST_F(UncompressFileTest, TheRetryWaitsOnTheClockAndTellsOnlyTheLastFailure) {
  std::vector<uint64_t> wakes;
  // The hook receives the clock's time after each sleep, so the list holds running totals: 500,
  // then 500 + 500 = 1000, then 1000 + 1000 = 2000.
  clock_.after_sleep = [&](uint64_t now) { wakes.push_back(now); };
  install_.game().WriteFile("piece.exe", "the old program");

  // No piece was written, so all four tries fail on the missing source. Each try logs its own
  // "Decompressing file" line, but the failure is told once, after the fourth.
  EXPECT_EQ(ExpandWithRetry(context_, "temp\\piece.ex_", "piece.exe"), kLzErrorBadInHandle);
  EXPECT_EQ(wakes, (std::vector<uint64_t>{500, 1000, 2000}));
  EXPECT_EQ(ui_.log, (std::vector<Entry>{kDecompressing,
                                         kDecompressing,
                                         kDecompressing,
                                         kDecompressing,
                                         {"Failed to uncompress file: temp\\piece.ex_\r\n", kRed},
                                         {"LZERROR_BADINHANDLE\r\n", kRed}}));
  EXPECT_EQ(install_.game().ReadFile("piece.exe"), "the old program");
}

TEST_F(UncompressFileTest, TheRetryStopsAtTheFirstSuccess) {
  // The piece turns up during the second wait.
  std::vector<uint64_t> wakes;
  // The first try fails and the clock reaches 500; the second fails and it reaches 1000, when this
  // hook writes the piece. The third try then succeeds, so the 1000 ms wait never happens.
  clock_.after_sleep = [&](uint64_t now) {
    wakes.push_back(now);
    if (wakes.size() == 2) WritePiece();
  };

  EXPECT_EQ(ExpandWithRetry(context_, "temp\\piece.ex_", "piece.exe"),
            static_cast<int64_t>(sizeof kProgram - 1));
  EXPECT_EQ(wakes, (std::vector<uint64_t>{500, 1000}));
  EXPECT_EQ(install_.game().ReadFile("piece.exe"), kProgram);
  // Three tries leave three lines: the two earlier failures are not reported, and ExpandWithRetry
  // does not log a success either.
  EXPECT_EQ(ui_.log, (std::vector<Entry>{kDecompressing, kDecompressing, kDecompressing}));
}

}  // namespace
}  // namespace ravelin
