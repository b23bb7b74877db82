#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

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

}  // namespace
}  // namespace ravelin
