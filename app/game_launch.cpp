/*
 * Hands over from the updater to the game's programs through the context's starter, giving each
 * the configured runner. LaunchGame takes one of three ways or gives up; the game's start then
 * replaces this process, so the line after it is reached only on failure. StartLauncher is
 * independent of this and leaves the updater running.
 */
#include "app/game_launch.h"

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/game_version.h"
#include "install/registry_access.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace ravelin {
namespace {

// A missing file is only logged: the launch goes on, and the failed start gets its own log line.
void CheckGameExists(AppContext& context) {
  if (!PathExists(HostPath(kGameExecutable)))
    WriteLog(context, kGameExecutable, ": File does not exist", true, kRed);
}

}  // namespace

void LaunchGame(AppContext& context) {
  WriteLogMessage(context, kMsgStartingGame, "", false, kGreen);
  std::string runner = GameRunner(context);
  ProgramStarter& starter = context.starter;
  std::vector<std::string> game_arguments = {kGameExecutable};
  // Tested before InternalMode, so a beta install wins: even with kInternal it waits 5000 ms and
  // starts no loader.
  if (context.install.BetaClientInstall) {
    CheckGameExists(context);
    context.clock.Sleep(5000);
  } else if (context.startup.InternalMode == InternalModeKind::kInternal) {
    CheckGameExists(context);
    context.clock.Sleep(2000);
    WriteLog(context, "Running file: ", kGameExecutable, true, kWhite);
    starter.Start(StartMode::kNoWait, kLoaderExecutable, {kLoaderExecutable}, runner)
        .IgnoreError("the game itself starts next and says so when it cannot");
  } else if (context.startup.InternalMode == InternalModeKind::kInternalDmc) {
    CheckGameExists(context);
    context.clock.Sleep(2000);
    starter.Start(StartMode::kNoWait, kLoaderExecutable, {kLoaderExecutable}, runner)
        .IgnoreError("the game itself starts next and says so when it cannot");
    // Goes after the program's name, which is the first argument.
    game_arguments.push_back("-dmc");
  } else {
    WriteLog(context, "Unknown spawnl process state.", "", true, kRed);
    return;
  }
  starter.Start(StartMode::kReplace, kGameExecutable, game_arguments, runner)
      .IgnoreError("a start in place of the updater returns only when it failed, told next");
  WriteLog(context, CouldNotRunText(kGameExecutable), "", false, kRed);
}

void StartLauncher(AppContext& context) {
  context.starter.Start(StartMode::kDetached, "launcher.exe", {"launcher.exe"}, GameRunner(context))
      .IgnoreError("the window closes either way; the player sees no launcher");
}

}  // namespace ravelin
