// The updater program: picks a front end, runs the application and ends the
// process, also while an update worker still runs.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/front_end_options.h"
#include "app/updater_app.h"
#include "core/app_context.h"
#include "core/version.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "ui/console/console_ui.h"

namespace {

ravelin::ConsoleUserInterface* interrupted_console = nullptr;

// Ctrl+C or a polite kill is the Cancel button: the first stops the update
// run at its next check, the next closes the updater.
void OnInterrupt(int) {
  if (interrupted_console) interrupted_console->RequestCancel();
}

void HandleInterrupts(ravelin::ConsoleUserInterface& console) {
  interrupted_console = &console;
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ravelin;
  Clock& clock = SystemClock();

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  SplitArguments split = TakeFrontEndOptions(arguments);
  // A mistyped option must not start an update run in its stead.
  if (!split.refusal.empty()) {
    std::cerr << split.refusal;
    return 2;
  }
  if (split.options.help) {
    std::cout << FrontEndHelpText();
    return 0;
  }
  if (split.options.version) {
    std::cout << "ravelin " << kUpdaterVersionText << "\n";
    return 0;
  }

  ConsoleUserInterface::Terminal terminal{std::cout,      std::cerr,      std::cin,
                                          isatty(1) == 1, isatty(2) == 1, isatty(0) == 1};
  ConsoleUserInterface console({.yes = split.options.yes,
                                .accept_content = split.options.accept_content,
                                .force_connection = split.options.force_connection,
                                .debug = split.options.debug},
                               terminal);
  HandleInterrupts(console);
  AppContext context(console, clock);
  ExecutablePath(context.program_path);
  UpdaterApp app(context);
  int status = app.Run(MakeCommandLine(argc > 0 ? argv[0] : "", split.rest));

  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}
