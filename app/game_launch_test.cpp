/*
 * Checks which programs the updater starts, in what order, with what arguments and after what
 * wait, without starting any. A recording starter takes the place of the real one in the services
 * each context is built from. It reports failure for each start, so LaunchGame comes back even
 * from the start that would replace the process, and its failure line can be checked in the log.
 * The last test closes the dialog to see when the launcher starts.
 */
#include "app/game_launch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/updater_dialog.h"
#include "tests/support/installed_game_test.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

// Records the programs the updater starts; a start in place of the updater
// "fails" unless a test says otherwise, since a real one would end the test.
struct RecordingStarter : ProgramStarter {
  // The time is the fake clock's at the moment of the request, so comparing whole records also
  // checks the waits before each start.
  struct Started {
    StartMode mode;
    std::string program;
    std::vector<std::string> arguments;
    std::string runner;
    uint64_t at;
    bool operator==(const Started&) const = default;
  };
  explicit RecordingStarter(Clock& the_clock) : clock(the_clock) {}
  Status Start(StartMode mode, const std::string& program,
               const std::vector<std::string>& arguments, std::string_view runner) override {
    // Recorded before the error is returned, so a failed start still counts as a request. The
    // error is the same for each mode.
    starts.push_back({mode, program, arguments, std::string(runner), clock.NowMilliseconds()});
    return Status::Error(StatusCode::kNotFound, program + ": not started");
  }
  Clock& clock;
  std::vector<Started> starts;
};

// An installed game, as in InstalledGameTest, whose contexts start their
// programs through the recording starter.
class GameLaunchTest : public ::testing::Test {
 protected:
  // Without a "Game Runner" setting the default runner is named; the
  // recording starter starts nothing.
  GameLaunchTest() {
    install_.Attach(context_);
    context_.flags.Debug = true;
    install_.DeleteValue(install_.settings_key(), "Game Runner");
  }

  AppServices Services(test_support::RecordingUserInterface& ui) {
    AppServices services = install_.Services(ui, clock_);
    services.starter = &starter_;
    return services;
  }

  test_support::TestInstallation install_;
  test_support::RecordingUserInterface ui_;
  test_support::FakeClock clock_;
  RecordingStarter starter_{clock_};
  // Must stay the last member: its initialiser calls Services, which uses the installation, the
  // clock and the starter declared above. The starter in turn holds a reference to the clock.
  AppContext context_{Services(ui_)};
};

TEST_F(GameLaunchTest, StartsByTheWayTheUpdaterWasStarted) {
  using Start = RecordingStarter::Started;
  const Entry kStarting = {"Starting Game...\r\n", kGreen};
  const Entry kFailed = {"Couldn't run zarnoth.exe\r\n", kRed};
  struct Case {
    const char* name;
    InternalModeKind mode;
    bool beta;
    std::vector<Start> starts;
    std::vector<Entry> log;
  };
  // Loader and game both at 2000 means a single wait before the loader and none between the two.
  // The beta row has kInternal as well, which shows that the beta install decides first.
  const std::vector<Case> kCases = {
      {"started by the game",
       InternalModeKind::kInternal,
       false,
       {{StartMode::kNoWait, "dunmore.exe", {"dunmore.exe"}, "wine", 2000},
        {StartMode::kReplace, "zarnoth.exe", {"zarnoth.exe"}, "wine", 2000}},
       {kStarting, {"Running file: zarnoth.exe\r\n", kYellow}, kFailed}},
      {"started by the game for its second mode",
       InternalModeKind::kInternalDmc,
       false,
       {{StartMode::kNoWait, "dunmore.exe", {"dunmore.exe"}, "wine", 2000},
        {StartMode::kReplace, "zarnoth.exe", {"zarnoth.exe", "-dmc"}, "wine", 2000}},
       {kStarting, kFailed}},
      {"beta client",
       InternalModeKind::kInternal,
       true,
       {{StartMode::kReplace, "zarnoth.exe", {"zarnoth.exe"}, "wine", 5000}},
       {kStarting, {"zarnoth.exe: File does not exist\r\n", kRed}, kFailed}},
      {"plain automatic mode",
       InternalModeKind::kNone,
       false,
       {},
       {kStarting, {"Unknown spawnl process state.\r\n", kRed}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ui_.log.clear();
    starter_.starts.clear();
    // Takes the clock back to 0, so that the 2000 and 5000 in the table count from this launch and
    // not from the first.
    clock_.Advance(-clock_.NowMilliseconds());
    context_.startup.InternalMode = c.mode;
    context_.install.BetaClientInstall = c.beta;
    // Moves the game's file away so that the existence check has something to log. It is not put
    // back: a later row that checks for the file would log it as missing too, while the plain
    // automatic row does not look.
    if (c.beta)
      std::filesystem::rename(install_.game().Path("zarnoth.exe"),
                              install_.game().Path("elkhorn.exe"));
    LaunchGame(context_);
    EXPECT_EQ(starter_.starts, c.starts);
    EXPECT_EQ(ui_.log, c.log);
  }
}

TEST_F(GameLaunchTest, WindowsProgramsRunThroughTheRunnerSetting) {
  // Set after the context was built and still used, so the runner is looked up at launch. It
  // reaches the starter as one string, its option included.
  install_.SetSetting("Game Runner", "/opt/runner --fast");
  context_.startup.InternalMode = InternalModeKind::kInternalDmc;
  LaunchGame(context_);
  ASSERT_EQ(starter_.starts.size(), 2u);
  EXPECT_EQ(starter_.starts[1].runner, "/opt/runner --fast");
}

TEST_F(GameLaunchTest, ClosingStartsTheLauncherOnlyWhenAsked) {
  for (bool launch_on_close : {false, true}) {
    starter_.starts.clear();
    // A new interface and context for each pass keep the count of window ends and the abort flag
    // apart; the starter is shared and is cleared instead.
    test_support::RecordingUserInterface ui;
    AppContext context(Services(ui));
    install_.Attach(context);
    context.startup.LaunchOnClose = launch_on_close;
    UpdaterDialog dialog(context);
    dialog.SetButtonState(kButtonsIdle);
    // Cancelling twice must still end the window once and start the launcher no more than once.
    dialog.OnCancel();
    dialog.OnCancel();
    EXPECT_EQ(ui.window_ends, 1);
    EXPECT_TRUE(context.flags.AbortFlag) << "a worker still running stops";
    ASSERT_EQ(starter_.starts.size(), launch_on_close ? 1u : 0u);
    if (launch_on_close) {
      EXPECT_EQ(starter_.starts[0].mode, StartMode::kDetached);
      EXPECT_EQ(starter_.starts[0].program, "launcher.exe");
      EXPECT_EQ(starter_.starts[0].arguments, std::vector<std::string>{"launcher.exe"});
    }
  }
}

}  // namespace
}  // namespace ravelin
