#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "app/update_run_test_support.h"
#include "app/updater_app.h"
#include "app/updater_dialog.h"
#include "core/app_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/installation.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_services.h"
#include "tests/support/wait_until.h"
#include "ui/console/console_ui.h"

// The console front end driving the main window's logic.

namespace ravelin {
namespace {

// A console whose update worker, when it reads the keyboard, is interrupted
// and holds on until the interrupt has reached the run as a Cancel press.
class InterruptedConsole : public ConsoleUserInterface {
 public:
  InterruptedConsole(std::ostream& out, std::istream& in)
      : ConsoleUserInterface({}, {out, out, in, false, false, false}) {}

  KeyboardState ReadKeyboard() override {
    RequestCancel();
    test_support::WaitUntil([this] { return context->flags.AbortFlag.load(); },
                            std::chrono::seconds(10));
    return {};
  }
  AppContext* context = nullptr;
};

TEST(ConsoleUserInterfaceTest, AnInterruptDuringTheRunOnlyAbortsIt) {
  test_support::TempFolder game(/*enter=*/true);
  // The window's start writes its settings: into hives of the test's own.
  test_support::TestServices services;
  test_support::FakeClock clock;
  std::ostringstream out;
  std::istringstream in;
  InterruptedConsole console(out, in);
  AppContext context(services.For(console, clock));
  console.context = &context;
  UpdaterDialog dialog(context);
  console.RunMainWindow(dialog);
  EXPECT_TRUE(context.flags.AbortFlag);
  EXPECT_FALSE(dialog.update_running()) << "the window closed only after the run ended";
  EXPECT_TRUE(dialog.closing());
}

// A run that cannot start leaves the buttons busy; the console closes the
// window all the same, with one command.
TEST(ConsoleUserInterfaceTest, ARunThatCannotStartStillEndsTheConsole) {
  test_support::TestInstallation install;
  install.game().WriteFile("temp", "a file in the way");
  test_support::FakeClock clock;
  std::ostringstream out;
  std::istringstream in;
  ConsoleUserInterface console({}, {out, out, in, false, false, false});
  AppContext context(install.Services(console, clock));
  install.Attach(context);
  UpdaterDialog dialog(context);
  console.RunMainWindow(dialog);
  EXPECT_TRUE(dialog.closing());
  EXPECT_TRUE(dialog.update_started());
  EXPECT_FALSE(dialog.game_is_current());
  EXPECT_NE(out.str().find("Unable to create directory: temp\nThe patch has been aborted\n"),
            std::string::npos)
      << out.str();
}

// A terminal's input that has nothing to read until released.
class BlockingInput : public std::streambuf {
 public:
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  std::atomic<bool> reading{false};

 protected:
  int_type underflow() override {
    reading = true;
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return released_; });
    if (given_) return traits_type::eof();
    given_ = true;
    buffer_ = '\n';
    setg(&buffer_, &buffer_, &buffer_ + 1);
    return traits_type::to_int_type(buffer_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  bool given_ = false;
  char buffer_ = 0;
};

// Two interrupts while the worker waits for the answer to a message box on
// the terminal: the window closes and the application comes back (after its
// wait for the run), so that the program can end with the worker, instead
// of waiting for a player who has asked it to stop.
TEST(ConsoleUserInterfaceTest, ASecondInterruptDuringAQuestionEndsTheConsole) {
  test_support::TestInstallation install;
  test_support::FakeClock clock;
  std::ostringstream out;
  BlockingInput input;
  std::istream in(&input);
  ConsoleUserInterface console({}, {out, out, in, false, false, /*in_is_terminal=*/true});
  AppContext context(install.Services(console, clock));
  install.Attach(context);
  UpdateProcedures procedures = test_support::ProceduresPatchingWith([](AppContext& run_context) {
    static_cast<void>(run_context.ui.ShowMessageBox("Low disk space", "Question",
                                                    CodePage::kWestern, MessageBoxButtons::kOk));
    return false;
  });
  std::atomic<bool> returned{false};
  bool still_running = false;
  UpdaterApp app(context, nullptr, procedures, std::chrono::milliseconds(100));
  std::thread main_thread([&] {
    app.Run({"ravelin.exe", ""});
    still_running = app.update_still_running();
    returned = true;
  });
  ASSERT_TRUE(
      test_support::WaitUntil([&] { return input.reading.load(); }, std::chrono::seconds(10)));
  console.RequestCancel();
  console.RequestCancel();
  const bool came_back =
      test_support::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(30));
  input.Release();
  main_thread.join();
  EXPECT_TRUE(came_back) << "the application waited for the answer";
  EXPECT_TRUE(still_running) << "the worker still waits for its answer";
}

}  // namespace
}  // namespace ravelin
