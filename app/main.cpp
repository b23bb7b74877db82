// The updater program: picks a front end, runs the application and ends the
// process: by returning, or at once where an update run did not stop in time
// after its window closed.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/front_end_options.h"
#include "app/updater_app.h"
#include "core/app_context.h"
#include "core/version.h"
#include "install/install_path.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "ui/console/console_ui.h"

namespace {

// Atomic, since the signal handler reads it while main() changes it.
std::atomic<ravelin::ConsoleUserInterface*> interrupted_console{nullptr};

// Ctrl+C or a polite kill is the Cancel button: the first stops the update
// run at its next check, the next closes the updater.
void OnInterrupt() {
  if (ravelin::ConsoleUserInterface* console = interrupted_console) console->RequestCancel();
}

// The machine's own services: the registry hives of the user's folder, its
// clock, processes, network and echo service; the log file in the
// installation's folder; the running executable's own path.
ravelin::AppServices SystemServices(ravelin::UserInterface& ui, ravelin::Registry& registry) {
  using namespace ravelin;
  std::string program_path;
  ExecutablePath(program_path).IgnoreError("an unknown path is empty, which the context allows");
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

  ConsoleUserInterface::Terminal terminal{std::cout,
                                          std::cerr,
                                          std::cin,
                                          IsTerminal(StandardStream::kOutput),
                                          IsTerminal(StandardStream::kError),
                                          IsTerminal(StandardStream::kInput)};
  ConsoleUserInterface console({.yes = split.options.yes,
                                .accept_content = split.options.accept_content,
                                .force_connection = split.options.force_connection,
                                .debug = split.options.debug},
                               terminal);
  interrupted_console = &console;
  HandleInterrupts(OnInterrupt);
  std::unique_ptr<Registry> registry = OpenHiveRegistry(DefaultRegistryFolder());
  AppContext context(SystemServices(console, *registry));
  UpdaterApp app(context);
  int status = app.Run(MakeCommandLine(argc > 0 ? argv[0] : "", split.rest));
  interrupted_console = nullptr;
  if (app.update_still_running()) {
    // The worker goes on using everything above; the process ends with it.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    EndProcessNow(status);
  }
  return status;
}
