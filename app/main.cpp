// The updater program: picks a front end, runs the application and ends the
// process: by returning, or at once where an update run did not stop in time
// after its window closed.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/front_end_options.h"
#include "app/registry_window_settings.h"
#include "app/updater_app.h"
#include "core/app_context.h"
#include "core/publisher_keys.h"
#include "core/version.h"
#include "install/install_path.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/shell_open.h"
#include "ui/console/console_ui.h"
#if defined(RAVELIN_WINDOW_FRONT_END)
#include "ui/window/display_check.h"
#include "ui/window/window_front_end.h"
#endif

namespace {

// Atomic, since the signal handler reads them while main() changes them.
std::atomic<ravelin::ConsoleUserInterface*> interrupted_console{nullptr};
#if defined(RAVELIN_WINDOW_FRONT_END)
std::atomic<ravelin::WindowUserInterface*> interrupted_window{nullptr};
#endif

// Ctrl+C or a polite kill is the Cancel button, in the terminal and in the
// window: the first stops the update run at its next check, the next closes
// the updater.
void OnInterrupt() {
  if (ravelin::ConsoleUserInterface* console = interrupted_console) console->RequestCancel();
#if defined(RAVELIN_WINDOW_FRONT_END)
  if (ravelin::WindowUserInterface* window = interrupted_window) window->RequestCancel();
#endif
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

// The application's run; the process ends at once, without returning, when
// an update run goes on after it.
int RunApplication(ravelin::AppContext& context, const ravelin::CommandLine& command_line) {
  ravelin::UpdaterApp app(context);
  int status = app.Run(command_line);
  interrupted_console = nullptr;
#if defined(RAVELIN_WINDOW_FRONT_END)
  interrupted_window = nullptr;
#endif
  if (app.update_still_running()) {
    // The worker goes on using everything above; the process ends with it.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ravelin::EndProcessNow(status);
  }
  return status;
}

int RunInConsole(const ravelin::FrontEndOptions& options,
                 const ravelin::CommandLine& command_line) {
  using namespace ravelin;
  ConsoleUserInterface::Terminal terminal{std::cout,
                                          std::cerr,
                                          std::cin,
                                          IsTerminal(StandardStream::kOutput),
                                          IsTerminal(StandardStream::kError),
                                          IsTerminal(StandardStream::kInput)};
  ConsoleUserInterface console({.yes = options.yes,
                                .accept_content = options.accept_content,
                                .force_connection = options.force_connection,
                                .debug = options.debug},
                               terminal);
  interrupted_console = &console;
  HandleInterrupts(OnInterrupt);
  std::unique_ptr<Registry> registry = OpenHiveRegistry(DefaultRegistryFolder());
  AppContext context(SystemServices(console, *registry));
  context.publisher_keys = BuiltInPublisherKeys();
  return RunApplication(context, command_line);
}

#if defined(RAVELIN_WINDOW_FRONT_END)
// Links and web page buttons open web pages only, in the desktop's browser.
void OpenAddress(const std::string& address) {
  ravelin::OpenWebAddress(ravelin::SystemProgramStarter(), address)
      .IgnoreError(
          "a page that does not open leaves the window as it was, as the shell's open does");
}

int RunInWindow(const std::string& program_name, const std::string& platform,
                const ravelin::CommandLine& command_line) {
  using namespace ravelin;
  WindowFrontEnd window(program_name, platform);
  interrupted_window = &window.ui();
  HandleInterrupts(OnInterrupt);
  std::unique_ptr<Registry> registry = OpenHiveRegistry(DefaultRegistryFolder());
  AppContext context(SystemServices(window.ui(), *registry));
  context.publisher_keys = BuiltInPublisherKeys();
  RegistryWindowSettings settings(context);
  window.MakeWindow(context, settings, OpenAddress);
  int status = RunApplication(context, command_line);
  window.DestroyWindow();
  return status;
}
#endif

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

  // The console and the answers asked for stay those of the updater that a
  // self-update's stub starts in this one's place, with no options of its own.
  KeepChosenOptions(split.options);

  CommandLine command_line = MakeCommandLine(argc > 0 ? argv[0] : "", split.rest);
  FrontEnd front_end = ChooseFrontEnd(split.options, EnvironmentValue("DISPLAY"),
                                      EnvironmentValue("WAYLAND_DISPLAY"));
#if defined(RAVELIN_WINDOW_FRONT_END)
  if (front_end == FrontEnd::kWindow) {
    // Qt ends the process when it cannot open its display: the console
    // takes over instead.
    DisplayChoice display = ChooseDisplay();
    if (display.usable)
      return RunInWindow(argc > 0 ? argv[0] : "ravelin", display.platform, command_line);
    std::cerr << display.problem << "\n";
  }
#else
  // Built without Qt: the console, with or without a display.
  static_cast<void>(front_end);
#endif
  return RunInConsole(split.options, command_line);
}
