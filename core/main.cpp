// The updater program: picks a front end, runs the application and ends the
// process, also while an update worker still runs.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/front_end_options.h"
#include "core/updater_app.h"
#include "core/version.h"
#include "install/install_path.h"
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

// The machine's own services: the registry hives of the user's folder, its
// clock, processes, network and echo service; the log file in the
// installation's folder; the running executable's own path.
ravelin::AppServices SystemServices(ravelin::UserInterface& ui, ravelin::Registry& registry) {
  using namespace ravelin;
  std::string program_path;
  ExecutablePath(program_path);
  return {.ui = &ui,
          .clock = &SystemClock(),
          .registry = &registry,
          .starter = &SystemProgramStarter(),
          .url_cache = &SystemUrlCache(),
          .icmp_echo = &SystemIcmpEcho(),
          .network = &SystemNetworkState(),
          .log_folder = FindLogFolder,
          .program_path = std::move(program_path)};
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
  ConsoleUserInterface console(split.options, terminal);
  HandleInterrupts(console);
  std::unique_ptr<Registry> registry = OpenHiveRegistry(DefaultRegistryFolder());
  AppContext context(SystemServices(console, *registry));
  UpdaterApp app(context);
  int status = app.Run(MakeCommandLine(argc > 0 ? argv[0] : "", split.rest));

  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}
