// The built updater, started as a user starts it in a terminal or a script.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/version.h"
#include "install/game_version.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "tests/support/installation.h"
#include "tests/support/kill_run.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using Result = test_support::CommandResult;

// Runs the updater of the current folder with `arguments`, stdin closed.
Result RunProgram(const std::string& arguments) {
  return test_support::RunCommand("./ravelin.exe " + arguments + " </dev/null");
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The updater as a publisher ships it: "ravelin.exe" in the game's folder,
// with the installation's own registry.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    // Members are initialised before this body runs, so the game's folder already exists. The
    // overwrite option lets the copy succeed even when the installation holds a file of that name.
    std::filesystem::copy_file(RAVELIN_PROGRAM, game_.Path("ravelin.exe"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  test_support::TestInstallation install_;
  const test_support::TempFolder& game_ = install_.game();
  test_support::ScopedEnvironment registry_{"RAVELIN_REGISTRY_DIR", install_.registry_folder()};
};

// Written by the connection test, which only an update run makes.
constexpr char kUpdateRan[] = "A connection to the Internet was not detected.";

TEST_F(ProgramTest, InTheGameFolderItReportsTheVersionAndRunsAnUpdate) {
  // Removed first so that the "0" expected below can only have been written by the run itself.
  install_.DeleteValue(install_.settings_key(), "Debug");
  Result result = RunProgram("--console");
  EXPECT_EQ(result.status, 1) << "nothing was updated";
  EXPECT_TRUE(Contains(result.output, "Your game version is: 1.03.51 English\n\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "A connection to the Internet was not detected.\n"
                       "You can hold down SHIFT while clicking the Update button, to try and "
                       "force a connection.\n"
                       "In this console, --force-connection does the same.\n"))
      << result.output;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "no colours without a terminal";
  EXPECT_EQ(install_.Setting("Ping Timeout"), "1000");
  EXPECT_EQ(install_.Setting("Debug"), "0");
  EXPECT_EQ(install_.Setting("Internet Connect"), "0");
  EXPECT_EQ(install_.Setting("RebootMessageCount"), "dword:0");
  EXPECT_EQ(install_.Setting(".temp"), "<missing>");
  // This folder is a trace that an update run leaves behind. Other tests check for its absence to
  // show that no run took place.
  EXPECT_TRUE(game_.Exists("temp"));
  EXPECT_FALSE(game_.Exists("tempupdate"));
  EXPECT_FALSE(game_.Exists("logs")) << "the log folder is never created";
}

// Without a display the console is the front end, --console or not.
TEST_F(ProgramTest, WithoutADisplayItRunsInTheConsole) {
  test_support::ScopedEnvironment no_display("DISPLAY", "");
  test_support::ScopedEnvironment no_wayland("WAYLAND_DISPLAY", "");
  Result with_option = RunProgram("--console");
  Result without = RunProgram("");
  EXPECT_EQ(without.status, 1);
  EXPECT_TRUE(Contains(without.output, kUpdateRan)) << without.output;
  EXPECT_EQ(without.output, with_option.output);
}

// A display that cannot be opened leaves the run to the console, with one
// line on the error stream that says so.
TEST_F(ProgramTest, ADisplayThatCannotBeOpenedLeavesTheConsole) {
#if !defined(RAVELIN_WINDOW_FRONT_END)
  GTEST_SKIP() << "built without the window";
#endif
  test_support::ScopedEnvironment no_platform("QT_QPA_PLATFORM", "");
  test_support::ScopedEnvironment no_wayland("WAYLAND_DISPLAY", "");
  test_support::ScopedEnvironment no_display("DISPLAY", "");
  Result console = RunProgram("--console");
  test_support::ScopedEnvironment display("DISPLAY", ":987");
  // The output holds the error stream too.
  Result result = RunProgram("");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.output, kUpdateRan)) << result.output;
  EXPECT_EQ(result.output,
            "ravelin: the display named by DISPLAY (:987) could not be opened; the console is "
            "used\n" +
                console.output);
}

// An updater in the console chosen with --console tells the programs it
// starts (the self-update's stub, and the updater the stub starts in its
// place without options), so that they keep to the console on a display and
// answer as asked.
TEST_F(ProgramTest, TheConsoleAndTheAnswersChosenAreKeptByTheUpdatersItStarts) {
  test_support::ScopedEnvironment no_platform("QT_QPA_PLATFORM", "");
  test_support::ScopedEnvironment no_wayland("WAYLAND_DISPLAY", "");
  test_support::ScopedEnvironment no_display("DISPLAY", "");
  test_support::ScopedEnvironment not_chosen("RAVELIN_CONSOLE", "");
  Result console = RunProgram("--console");
  // An unreachable display shows which front end was taken: the window's
  // attempt would say that it could not be opened.
  test_support::ScopedEnvironment display("DISPLAY", ":987");
  {
    test_support::ScopedEnvironment chosen("RAVELIN_CONSOLE", "1");
    EXPECT_EQ(RunProgram("").output, console.output);
  }
  // What the programs it starts find: the launcher, started at the close
  // with -launch through a runner that notes the variable.
  test_support::TempFolder runner_folder;
  std::string noted = runner_folder.Path("noted.txt");
  runner_folder.WriteFile("runner",
                          "#!/bin/sh\nprintf '<%s><%s><%s>\\n' \"$RAVELIN_CONSOLE\" \"$RAVELIN_YES\" "
                          "\"$RAVELIN_ACCEPT_CONTENT\" >> '" +
                              noted + "'\n");
  std::filesystem::permissions(runner_folder.Path("runner"), std::filesystem::perms::owner_all);
  install_.SetSetting("Game Runner", runner_folder.Path("runner"));
  test_support::ScopedEnvironment no_yes("RAVELIN_YES", "");
  test_support::ScopedEnvironment no_accept("RAVELIN_ACCEPT_CONTENT", "");
  RunProgram("--console --accept-content -launch");
  ASSERT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(noted); },
                                      std::chrono::seconds(30)));
  // The answers chosen are passed on too; --yes was not.
  EXPECT_EQ(test_support::ReadWholeFile(noted), "<1><><1>\n");
}

TEST_F(ProgramTest, OutsideTheGameItRunsNoUpdate) {
  test_support::TempFolder elsewhere(/*enter=*/true);
  std::filesystem::copy_file(RAVELIN_PROGRAM, elsewhere.Path("ravelin.exe"));
  Result result = RunProgram("--console -auto");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.output, "The game is not installed. You must install the game.\n"))
      << result.output;
  EXPECT_FALSE(Contains(result.output, kUpdateRan)) << result.output;
  EXPECT_FALSE(elsewhere.Exists("temp"));
}

TEST_F(ProgramTest, APendingRestartIsReportedAndTheUpdaterEnds) {
  // The marker is empty, so its presence alone must be enough. It also has to outlive the run, as
  // checked below: reporting the restart does not clear it.
  game_.WriteFile("RTP0001", "");
  Result result = RunProgram("--console -auto");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.output,
                       "== You must restart your computer before patching again. ==\n"
                       "It appears that you haven't restarted your computer\n"
                       "since the last time that you patched the game.\n"
                       "You must restart your computer to complete the patching process.\n"))
      << result.output;
  EXPECT_FALSE(Contains(result.output, kUpdateRan)) << result.output;
  EXPECT_TRUE(game_.Exists("RTP0001"));
  // Closing after "-auto" starts the game's launcher through the runner.
  EXPECT_EQ(install_.AwaitRunnerStarts(1), std::vector<std::string>{"launcher.exe"});
}

// A patch killed while it swapped the game's files in: the next start puts
// the game at the new version before it reads any of them.
TEST_F(ProgramTest, APatchKilledMidwayIsFinishedAtTheNextStart) {
  const test_support::FileTree old_files = {{"data/rules.2da", test_support::BinaryLike(5000, 1)},
                                            {"data/old.txt", "gone in the new version"}};
  const test_support::FileTree new_files = {{"data/rules.2da", test_support::BinaryLike(5200, 2)},
                                            {"data/added.txt", "new"}};
  test_support::WriteTree(game_.path(), old_files);
  test_support::MakePatch(old_files, new_files, game_.Path("update.rtp"));
  test_support::RunKilledAt(game_.path(), game_.Path("update.rtp"), "swapped 1");
  std::filesystem::copy_file(RAVELIN_PATCH_LIBRARY, game_.Path("Patchw32.dll"));

  Result result = RunProgram("--console");

  EXPECT_TRUE(Contains(result.output, "Your game version is: 1.03.51 English\n")) << result.output;
  test_support::FileTree data;
  for (const auto& [name, contents] : test_support::ReadTree(game_.Path("data")))
    data["data/" + name] = contents;
  EXPECT_EQ(data, new_files);
}

// The program carries its own version the way the game's executables do.
TEST_F(ProgramTest, ItsOwnFileReportsTheUpdatersVersion) {
  std::string text;
  GetFileVersionText("ravelin.exe", text);
  char expected[32];
  // The second and third numbers are printed with no dot between them: 1, 0 and 9 would give
  // "1.09".
  std::snprintf(expected, sizeof expected, "%d.%d%d", kUpdaterVersion[0], kUpdaterVersion[1],
                kUpdaterVersion[2]);
  EXPECT_EQ(text, expected);
}

TEST_F(ProgramTest, DebugWritesCrLfLinesIntoTheLogFile) {
  // Made by the test because the updater does not create it, as the first test checks; the log
  // file needs it to exist.
  game_.MakeFolder("logs");
  Result result = RunProgram("--console --debug success");
  std::string log = game_.ReadFile("logs/qkupdateLog.txt");
  ASSERT_FALSE(log.empty()) << result.output;
  EXPECT_TRUE(log.ends_with("\r\n"));
  // The check above covers just the end of the file. This visits each line feed, so a bare one in
  // the middle fails too.
  for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
    EXPECT_EQ(log[at - 1], '\r');
  }
  EXPECT_NE(result.output.find("The patching system was updated successfully."), std::string::npos);
}

TEST_F(ProgramTest, RefusesToRunBesideTheGame) {
  // The mutex is held by the test's process until `game` goes out of scope, so it must stay alive
  // while the updater runs.
  MutexCreation game = CreateNamedMutex("zarnoth");
  // Without ownership, a refusal below would say nothing about this mutex, so the test stops here.
  ASSERT_TRUE(game.handle && game.handle->owned());
  Result result = RunProgram("--console -auto");
  // Compared from the first character: the refusal has to come before other output, such as the
  // game's version.
  EXPECT_TRUE(
      result.output.starts_with("== Skyreach: Tarsis patching system ==\n"
                                "Other applications for Skyreach: Tarsis are currently running.\n"
                                "You must shut them down before you can patch the game.\n"))
      << result.output;
  EXPECT_FALSE(Contains(result.output, kUpdateRan)) << result.output;
  EXPECT_EQ(result.status, 1);
}

TEST_F(ProgramTest, HelpAndVersion) {
  Result help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--force-connection"), std::string::npos);
  EXPECT_NE(help.output.find("-internaldmc"), std::string::npos);
  EXPECT_NE(help.output.find("RAVELIN_REGISTRY_DIR"), std::string::npos);
  EXPECT_EQ(RunProgram("-h").output, help.output);
  Result version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("ravelin ") + kUpdaterVersionText + "\n");
}

// A mistyped option names itself on the error stream and nothing else
// happens: no update run, no registry value, no folder.
TEST_F(ProgramTest, AnOptionThatIsNotOursIsRefused) {
  struct Case {
    const char* arguments;
    const char* first_line;
  };
  const Case kCases[] = {
      {"--consle", "ravelin: unknown option \"--consle\""},
      {"--console -auto --debug=1", "ravelin: option \"--debug\" takes no value"},
      {"-auto -- --help", "ravelin: unknown option \"--\""},
  };
  install_.DeleteValue(install_.settings_key(), "Debug");
  const std::string hive_path = install_.registry_folder() + "/machine.reg";
  std::string hive, hive_after;
  ASSERT_TRUE(ReadFileBytes(hive_path, hive).ok());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    // Each stream on its own: the command's own "2>&1" comes after the group.
    Result errors = test_support::RunCommand("(./ravelin.exe " + std::string(c.arguments) +
                                             " 2>&1 >/dev/null) </dev/null");
    EXPECT_EQ(errors.status, 2);
    EXPECT_EQ(errors.output, std::string(c.first_line) + "\nTry \"ravelin --help\".\n");
    Result output = test_support::RunCommand("(./ravelin.exe " + std::string(c.arguments) +
                                             " 2>/dev/null) </dev/null");
    EXPECT_EQ(output.output, "");
  }
  ASSERT_TRUE(ReadFileBytes(hive_path, hive_after).ok());
  EXPECT_EQ(hive_after, hive);
  EXPECT_EQ(install_.Setting("Debug"), "<missing>");
  EXPECT_FALSE(game_.Exists("temp"));
}

}  // namespace
}  // namespace ravelin
