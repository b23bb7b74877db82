/*
 * Runs the updater's application object from command line to exit status against a test
 * installation and a recording user interface. The run_main_window callback takes the place of the
 * window's modal run inside Run, so checks made in it see the mutexes while they are held, and
 * checks after Run see what is left. Whether a mutex is held is probed by creating it again:
 * already_existed tells, and a result that is not kept drops its handle at the end of the
 * statement. Tests with an update run share atomics with its worker and must let it end, because
 * the application's destructor waits for it.
 */
#include "app/updater_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/update_run_test_support.h"
#include "app/updater_dialog.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "tests/support/fake_clock.h"
#include "tests/support/installation.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/recording_ui.h"
#include "tests/support/wait_until.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using Box = test_support::RecordingUserInterface::Box;

// The window's start sets Debug from the settings, whatever the fixture set.
class UpdaterAppTest : public test_support::InstalledGameTest {
 protected:
  // The application lives just for this call. When it returns, the destructor has already waited
  // for a run that still went on, so the caller can check context_ and the mutexes without a
  // worker changing them.
  int Run(std::string argument_zero, std::string argument_text) {
    UpdaterApp app(context_);
    return app.Run({std::move(argument_zero), std::move(argument_text)});
  }
};

// The failed socket start ends Run before the command line is read: -auto is passed, yet AutoMode
// stays false, no window runs and the game's mutex is not claimed.
TEST_F(UpdaterAppTest, NoSocketLayerShowsMessage103AndEnds) {
  UpdaterApp app(context_,
                 [] { return Status::Error(StatusCode::kOther, "network subsystem unavailable"); });
  EXPECT_EQ(app.Run({"ravelin.exe", "-auto"}), 1);
  EXPECT_EQ(
      ui_.boxes,
      (std::vector<Box>{{"Windows sockets initialization failed.", "", MessageBoxButtons::kOk}}));
  EXPECT_EQ(ui_.window_runs, 0);
  EXPECT_FALSE(context_.startup.AutoMode) << "nothing else happens";
  EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed);
}

TEST_F(UpdaterAppTest, NormalStartHoldsBothMutexesWhileTheWindowRuns) {
  ui_.run_main_window = [&](MainWindow& dialog) {
    EXPECT_TRUE(CreateNamedMutex(kGameMutexName).already_existed);
    EXPECT_TRUE(CreateNamedMutex(kToolsetMutexName).already_existed);
    EXPECT_TRUE(context_.startup.GameMutex->owned());
    EXPECT_TRUE(context_.startup.ToolsetMutex->owned());
    dialog.OnInitDialog();
    // No update run is going on, so the buttons are idle and a single press closes the window.
    dialog.OnCancel();
  };
  // The window closed without an update run, so nothing showed the game to be up to date and the
  // status is 1.
  EXPECT_EQ(Run("ravelin.exe", ""), 1);
  EXPECT_EQ(ui_.window_runs, 1);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(context_.startup.GameMutex);
  EXPECT_FALSE(context_.startup.ToolsetMutex);
  EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed) << "released at the end";
  EXPECT_FALSE(CreateNamedMutex(kToolsetMutexName).already_existed);
}

TEST_F(UpdaterAppTest, RunningGameShowsMessage2137AndClosesTheWindowOnce) {
  // Either mutex alone must be enough for the message, so each is held in turn while the other is
  // free.
  for (const char* held_name : {kGameMutexName, kToolsetMutexName}) {
    test_support::RecordingUserInterface ui;
    // A fresh context for each pass, because the existed flags of the first pass would otherwise
    // still be set in the second.
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    MutexCreation held = CreateNamedMutex(held_name);
    ui.run_main_window = [](MainWindow& dialog) {
      dialog.OnInitDialog();
      // The initialisation has already closed the window when it found the mutex held; the press
      // is there so that a window left open would still end.
      if (!dialog.closing()) dialog.OnCancel();
    };
    UpdaterApp app(context);
    app.Run({"ravelin.exe", "-launch"});
    SCOPED_TRACE(held_name);
    EXPECT_EQ(context.startup.GameMutexExisted, held_name == std::string(kGameMutexName));
    EXPECT_EQ(context.startup.ToolsetMutexExisted, held_name == std::string(kToolsetMutexName));
    EXPECT_EQ(ui.boxes, (std::vector<Box>{{LoadBaseMessage(kMsgGameProgramsRunning),
                                           LoadBaseMessage(kMsgPatchingSystemCaption),
                                           MessageBoxButtons::kOk}}));
    // Log lines are dropped from the order, since just the sequence of box, window end, placement
    // and skin matters here.
    std::vector<std::string> order = ui.order;
    std::erase(order, "log");
    // The initialisation runs to its end in a window that already closes.
    EXPECT_EQ(order, (std::vector<std::string>{"box", "end", "restore placement", "skin"}));
    EXPECT_TRUE(held.handle->owned()) << "the other holder keeps its mutex";
  }
}

TEST_F(UpdaterAppTest, ExclusionMessageIsEnglishInEveryLanguage) {
  MutexCreation held = CreateNamedMutex(kGameMutexName);
  // The box takes its texts from LoadBaseMessage, which is not given the context and so cannot
  // follow this offset.
  context_.LanguageOffset = 1400;
  Run("ravelin.exe", "");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Skyreach: Tarsis patching system");
}

TEST_F(UpdaterAppTest, InternalStartCreatesNoMutexAtStartUp) {
  ui_.run_main_window = [&](MainWindow& dialog) {
    MutexCreation game = CreateNamedMutex(kGameMutexName);
    EXPECT_FALSE(game.already_existed);
    EXPECT_FALSE(context_.startup.GameMutex);
    EXPECT_FALSE(context_.startup.ToolsetMutex);
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.update_started()) << "started by the game, the update starts at once";
    // The run has to end before the press: while it is busy, the first OnCancel asks it to stop
    // and leaves the window open.
    EXPECT_TRUE(dialog.WaitForUpdateRun(std::chrono::seconds(10)));
    dialog.OnCancel();
  };
  // The internal word arrives as argument zero, in the place of the program's name, and the
  // argument text stays empty.
  Run("-internal", "");
  EXPECT_TRUE(context_.startup.InternalStart);
  EXPECT_TRUE(context_.startup.AutoMode);
  EXPECT_TRUE(context_.startup.LaunchOnClose);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(UpdaterAppTest, StubResultIsTheFirstLogLine) {
  const Entry kVersionReport = {"Your game version is: 1.03.51 English\r\n\r\n", kWhite};
  struct Case {
    const char* words;
    Entry first;
  } cases[] = {
      {"success -auto", {"The patching system was updated successfully.\r\n", kGreen}},
      {"failure1 junk", {"New patch file could not be found on local drive.\r\n", kRed}},
      {"failure2 junk", {"Unable to backup existing ravelin file.\r\n", kRed}},
      {"failure3 junk", {"Unable to copy over new ravelin file.\r\n", kRed}},
      {"junk", kVersionReport},
  };
  // A stub result is logged before anything else of the initialisation and the version report
  // follows it. An unknown word gives no result line, so the report itself comes first. The
  // automatic start of the success case is the last step of OnInitDialog, so its lines come after
  // the two checked here.
  for (const Case& c : cases) {
    test_support::RecordingUserInterface ui;
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    UpdaterApp app(context);
    app.Run({"ravelin.exe", c.words});
    SCOPED_TRACE(c.words);
    ASSERT_FALSE(ui.log.empty());
    EXPECT_EQ(ui.log[0], c.first);
    if (c.first != kVersionReport) {
      ASSERT_GE(ui.log.size(), 2u);
      EXPECT_EQ(ui.log[1], kVersionReport);
    }
  }
}

// Once the window has closed during an update run, the run is waited for: one
// that stops at its next check lets the program end by returning; one that
// does not (a worker that waits for the player's answer, say) is told to the
// program, which then ends at once with it.
TEST_F(UpdaterAppTest, AWindowClosedDuringARunWaitsForTheRunToStop) {
  struct Case {
    const char* name;
    bool stops_when_asked;
  };
  const Case kCases[] = {{"a run that stops", true}, {"a run that does not stop", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::RecordingUserInterface ui;
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    // Both flags are declared outside the application's block, so they outlive the worker that
    // reads and writes them.
    std::atomic<bool> patching{false};
    std::atomic<bool> released{false};
    UpdateProcedures procedures =
        test_support::ProceduresPatchingWith([&](AppContext& run_context) {
          patching = true;
          // The run that stops watches AbortFlag as well; the other one watches `released` alone
          // and so ignores the request to stop.
          test_support::WaitUntil(
              [&] { return released || (c.stops_when_asked && run_context.flags.AbortFlag); },
              std::chrono::seconds(30));
          return false;
        });
    ui.run_main_window = [&](MainWindow& dialog) {
      dialog.OnInitDialog();
      dialog.OnUpdate();
      ASSERT_TRUE(
          test_support::WaitUntil([&] { return patching.load(); }, std::chrono::seconds(10)));
      dialog.OnCancel();
      // The first press raises AbortFlag and returns; the second finds the flag raised, or the run
      // already idle, and closes the window.
      dialog.OnCancel();
    };
    {
      // The long limit leaves a run that stops ample time on a slow machine. The short one makes
      // Run give up quickly on a run that does not.
      UpdaterApp app(context, nullptr, procedures,
                     c.stops_when_asked ? std::chrono::seconds(30) : std::chrono::milliseconds(50));
      EXPECT_EQ(app.Run({"ravelin.exe", ""}), 1);
      EXPECT_EQ(ui.window_ends, 1);
      EXPECT_EQ(app.update_still_running(), !c.stops_when_asked);
      // Must come before the block ends: the destructor waits for the worker, which would
      // otherwise sit out its 30 seconds.
      released = true;
    }  // the application waits for its run as it goes
    EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed) << "let go at the close";
  }
}

// Started by the game, the run holds the game's mutex while it patches. A
// window closed meanwhile lets go of it only once the run has stopped, so
// that the game never starts on a folder that is still being patched.
TEST_F(UpdaterAppTest, TheGamesMutexIsKeptUntilAClosedRunHasStopped) {
  std::atomic<bool> patching{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> freed_while_patching{false};
  // The worker reports that it is patching, waits for the close and then probes the mutex for 300
  // ms. A probe that creates the mutex anew means the main thread let go of it too early, and
  // freed_while_patching turns true.
  UpdateProcedures procedures = test_support::ProceduresPatchingWith([&](AppContext&) {
    patching = true;
    test_support::WaitUntil([&] { return closed.load(); }, std::chrono::seconds(10));
    // The patch goes on a moment after the close: the main thread must not
    // let go of the mutex meanwhile.
    freed_while_patching =
        test_support::WaitUntil([&] { return !CreateNamedMutex(kGameMutexName).already_existed; },
                                std::chrono::milliseconds(300));
    return false;
  });
  procedures.LaunchGame = [](AppContext&) {};
  ui_.run_main_window = [&](MainWindow& dialog) {
    dialog.OnInitDialog();
    ASSERT_TRUE(test_support::WaitUntil([&] { return patching.load(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(CreateNamedMutex(kGameMutexName).already_existed) << "held while patching";
    dialog.OnCancel();
    dialog.OnCancel();
    // Set after both presses, so that the 300 ms of probing overlap the time in which Run waits
    // for the worker.
    closed = true;
  };
  // The 30 seconds are far longer than the probing, so Run sees the worker end and does not time
  // out, which would release the mutex early.
  UpdaterApp app(context_, nullptr, procedures, std::chrono::seconds(30));
  app.Run({"-internal", ""});
  EXPECT_FALSE(freed_while_patching);
  EXPECT_FALSE(app.update_still_running());
  EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed) << "let go once it stopped";
}

}  // namespace
}  // namespace ravelin
