/*
 * Drives the application and its dialog against a recording front end, and probes the named
 * mutexes by creating them again and reading `already_existed`. The first fixture sends whole
 * command lines through Run, with `run_main_window` as the script of what happens while the window
 * is open. The second works on a dialog directly, and its tests that start an update run wait for
 * the worker before they look at the results.
 */
#include "core/updater_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/message_catalogue.h"
#include "core/updater_dialog.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using Entry = testing::RecordingUserInterface::LogEntry;
using Box = testing::RecordingUserInterface::Box;

// The order of the members matters: `environment_` is given the path of `runtime_`, and `context_`
// is given `ui_` and `clock_`, so each is built after what it needs and destroyed before it.
class UpdaterAppTest : public ::testing::Test {
 protected:
  int Run(std::string argument_zero, std::string argument_text) {
    UpdaterApp app(context_);
    return app.Run({std::move(argument_zero), std::move(argument_text)});
  }

  testing::TempFolder game_{/*enter=*/true};
  testing::TempFolder runtime_;
  testing::ScopedEnvironment environment_{"XDG_RUNTIME_DIR", runtime_.path()};
  testing::RecordingUserInterface ui_;
  testing::FakeClock clock_;
  AppContext context_{ui_, clock_};
};

TEST_F(UpdaterAppTest, NoSocketLayerShowsMessage103AndEnds) {
  // This starter fails, so Run returns before it reads the words: "-auto" is given, yet AutoMode
  // stays false.
  UpdaterApp app(context_, [] { return Status::Error(10091, "network subsystem unavailable"); });
  EXPECT_EQ(app.Run({"ravelin.exe", "-auto"}), 1);
  EXPECT_EQ(
      ui_.boxes,
      (std::vector<Box>{{"Windows sockets initialization failed.", "", MessageBoxButtons::kOk}}));
  EXPECT_EQ(ui_.window_runs, 0);
  EXPECT_FALSE(context_.startup.AutoMode) << "nothing else happens";
  EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed);
}

TEST_F(UpdaterAppTest, NormalStartHoldsBothMutexesWhileTheWindowRuns) {
  ui_.run_main_window = [&](UpdaterDialog& dialog) {
    // The probe's handle is a temporary that ends with the statement, so it does not stay on as a
    // second holder.
    EXPECT_TRUE(CreateNamedMutex(kGameMutexName).already_existed);
    EXPECT_TRUE(CreateNamedMutex(kToolsetMutexName).already_existed);
    EXPECT_TRUE(context_.startup.GameMutex->owned());
    EXPECT_TRUE(context_.startup.ToolsetMutex->owned());
    dialog.OnInitDialog();
    dialog.OnCancel();
  };
  // The window did run, so this 1 comes from game_is_current() being false and not from the
  // sockets.
  EXPECT_EQ(Run("ravelin.exe", ""), 1);
  EXPECT_EQ(ui_.window_runs, 1);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(context_.startup.GameMutex);
  EXPECT_FALSE(context_.startup.ToolsetMutex);
  EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed) << "released at the end";
  EXPECT_FALSE(CreateNamedMutex(kToolsetMutexName).already_existed);
}

TEST_F(UpdaterAppTest, RunningGameShowsMessage2137AndClosesTheWindowOnce) {
  for (const char* held_name : {kGameMutexName, kToolsetMutexName}) {
    testing::RecordingUserInterface ui;
    AppContext context(ui, clock_);
    // Declared inside the loop, so one name is let go before the next is taken and each pass finds
    // just one of the two in use.
    MutexCreation held = CreateNamedMutex(held_name);
    ui.run_main_window = [](UpdaterDialog& dialog) {
      dialog.OnInitDialog();
      // The dialog is expected to close itself after the box; cancelling it regardless could add a
      // second "end" to `order`.
      if (!dialog.closing()) dialog.OnCancel();
    };
    UpdaterApp app(context);
    app.Run({"ravelin.exe", "-launch"});
    SCOPED_TRACE(held_name);
    // Making one side a std::string compares the characters and not the pointers.
    EXPECT_EQ(context.startup.GameMutexExisted, held_name == std::string(kGameMutexName));
    EXPECT_EQ(context.startup.ToolsetMutexExisted, held_name == std::string(kToolsetMutexName));
    EXPECT_EQ(
        ui.boxes,
        (std::vector<Box>{{LoadBaseMessage(2137), LoadBaseMessage(2138), MessageBoxButtons::kOk}}));
    EXPECT_EQ(ui.order, (std::vector<std::string>{"box", "end"}));
    EXPECT_TRUE(held.handle->owned()) << "the other holder keeps its mutex";
  }
}

// The box takes its texts from the base lookup, which adds no language offset, so the caption
// stays English at offset 1400.
TEST_F(UpdaterAppTest, ExclusionMessageIsEnglishInEveryLanguage) {
  MutexCreation held = CreateNamedMutex(kGameMutexName);
  context_.LanguageOffset = 1400;
  Run("ravelin.exe", "");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Skyreach: Tarsis patching system");
}

TEST_F(UpdaterAppTest, InternalStartCreatesNoMutexAtStartUp) {
  ui_.run_main_window = [&](UpdaterDialog& dialog) {
    // Lives until the callback returns, so the game's name is held while OnInitDialog runs, and
    // still no box may appear.
    MutexCreation game = CreateNamedMutex(kGameMutexName);
    EXPECT_FALSE(game.already_existed);
    EXPECT_FALSE(context_.startup.GameMutex);
    EXPECT_FALSE(context_.startup.ToolsetMutex);
    dialog.OnInitDialog();
    dialog.OnCancel();
  };
  Run("-internal", "");
  EXPECT_TRUE(context_.startup.InternalStart);
  EXPECT_TRUE(context_.startup.AutoMode);
  EXPECT_TRUE(context_.startup.LaunchOnClose);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(UpdaterAppTest, StubResultIsTheFirstLogLine) {
  struct Case {
    const char* words;
    std::vector<Entry> log;
  } cases[] = {
      {"success -auto", {{"The patching system was updated successfully.\r\n", kGreen}}},
      {"failure1 junk", {{"New patch file could not be found on local drive.\r\n", kRed}}},
      {"failure2 junk", {{"Unable to backup existing ravelin file.\r\n", kRed}}},
      {"failure3 junk", {{"Unable to copy over new ravelin file.\r\n", kRed}}},
      {"junk", {}},
  };
  for (const Case& c : cases) {
    testing::RecordingUserInterface ui;
    AppContext context(ui, clock_);
    UpdaterApp app(context);
    app.Run({"ravelin.exe", c.words});
    // The whole log is compared, so an extra line fails as well, and "junk" must leave the log
    // empty.
    EXPECT_EQ(ui.log, c.log) << c.words;
  }
}

class UpdaterDialogTest : public UpdaterAppTest {
 protected:
  // As a member of the derived fixture it is built after the base's `context_` and destroyed
  // before it.
  UpdaterDialog dialog_{context_};
};

TEST_F(UpdaterDialogTest, CancelDuringAnUpdateRunOnlyAsksItToStop) {
  // OnUpdate is not called here: the busy button state alone turns the first cancel into a request
  // to stop.
  dialog_.SetButtonState(kButtonsBusy);
  EXPECT_EQ(ui_.cancel_caption, "Cancel");
  dialog_.OnCancel();
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_EQ(ui_.window_ends, 0) << "the first press leaves the window open";
  dialog_.OnCancel();
  EXPECT_EQ(ui_.window_ends, 1) << "the second press closes it";
}

TEST_F(UpdaterDialogTest, CancelWhenIdleClosesAtOnce) {
  for (int state : {kButtonsIdle, kButtonsFinished}) {
    testing::RecordingUserInterface ui;
    AppContext context(ui, clock_);
    UpdaterDialog dialog(context);
    dialog.SetButtonState(state);
    EXPECT_EQ(ui.cancel_caption, "Close");
    // Both states caption the button "Close", but only the idle one enables Update.
    EXPECT_EQ(ui.update_enabled, state == kButtonsIdle);
    dialog.OnCancel();
    EXPECT_FALSE(context.flags.AbortFlag);
    EXPECT_EQ(ui.window_ends, 1);
  }
}

TEST_F(UpdaterDialogTest, ButtonCaptionsFollowTheLanguage) {
  context_.LanguageOffset = 1400;
  dialog_.SetButtonState(kButtonsBusy);
  EXPECT_EQ(ui_.cancel_caption, LoadMessage(context_, 2002));
  dialog_.SetButtonState(7);  // unknown states change nothing
  EXPECT_EQ(ui_.cancel_caption, LoadMessage(context_, 2002));
  // Still false from the busy state, so state 7 has left the flag alone along with the caption.
  EXPECT_FALSE(context_.flags.UpdateIdle);
}

TEST_F(UpdaterDialogTest, UpdatePreparesFoldersAndReleasesTheMutexes) {
  UpdaterApp app(context_);
  // Called by hand because this test does not go through Run; without it the update would have no
  // handles to release.
  app.ClaimMutexes();
  context_.flags.Debug = true;
  dialog_.OnUpdate();
  // Must succeed before the checks below, since the worker could otherwise still be adding to the
  // log they read.
  ASSERT_TRUE(dialog_.WaitForUpdateRun(std::chrono::seconds(10)));
  EXPECT_TRUE(game_.Exists("temp"));
  EXPECT_TRUE(game_.Exists("utils/ravelinskins"));
  // Guards the two indexed reads; the run may log more lines after these.
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[0], (Entry{"Released mutex 1\r\n", kYellow}));
  EXPECT_EQ(ui_.log[1], (Entry{"Released mutex 2\r\n", kYellow}));
  EXPECT_FALSE(context_.startup.GameMutex);
  EXPECT_FALSE(context_.startup.ToolsetMutex);
  EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed);
}

TEST_F(UpdaterDialogTest, UpdateReportsMutexesItDoesNotOwn) {
  // Created first, so the application finds the name taken and does not own that mutex. The
  // toolset's name is free, which is why only mutex 1 fails to be released.
  MutexCreation game = CreateNamedMutex(kGameMutexName);
  UpdaterApp app(context_);
  app.ClaimMutexes();
  ASSERT_TRUE(context_.startup.GameMutexExisted);
  context_.flags.Debug = true;
  dialog_.OnUpdate();
  ASSERT_TRUE(dialog_.WaitForUpdateRun(std::chrono::seconds(10)));
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[0], (Entry{"Failed to release mutex 1\r\n", kYellow}));
  EXPECT_EQ(ui_.log[1], (Entry{"Released mutex 2\r\n", kYellow}));
  // Both flags end up false, even though the game's mutex could not be released and the flag was
  // true before the update.
  EXPECT_FALSE(context_.startup.GameMutexExisted);
  EXPECT_FALSE(context_.startup.ToolsetMutexExisted);
}

TEST_F(UpdaterDialogTest, UpdateStopsWhenTempCannotBeMade) {
  // A plain file with this name makes creating the folder fail, which ends the run early.
  game_.WriteFile("temp", "a file in the way");
  dialog_.OnUpdate();
  ASSERT_TRUE(dialog_.WaitForUpdateRun(std::chrono::seconds(10)));
  std::vector<Entry> expected = {{"Unable to create directory: temp\r\n", kRed},
                                 {"The patch has been aborted\r\n", kRed}};
  EXPECT_EQ(ui_.log, expected);
  EXPECT_FALSE(context_.flags.UpdateIdle) << "the buttons stay busy";
  // With the buttons still busy this counts as a first press: it sets AbortFlag and leaves the
  // window open.
  dialog_.OnCancel();
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_EQ(ui_.window_ends, 0);
}

TEST_F(UpdaterDialogTest, CtrlHeldTurnsDebugOnForTheRun) {
  ui_.keyboard.ctrl_held = true;
  // Made before the run because the log file is read back from this folder. Debug is not set by
  // the test, so it can only come from the held key.
  game_.MakeFolder("logs");
  dialog_.OnUpdate();
  ASSERT_TRUE(dialog_.WaitForUpdateRun(std::chrono::seconds(10)));
  EXPECT_TRUE(context_.flags.Debug);
  EXPECT_FALSE(game_.ReadFile("logs/qkupdateLog.txt").empty());
}

}  // namespace
}  // namespace ravelin
