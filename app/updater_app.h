#pragma once

#include <functional>

#include "core/app_context.h"
#include "platform/command_line.h"
#include "platform/status.h"

namespace ravelin {

// The names of the mutexes through which the game, its toolset and the
// updater keep out of each other's way.
inline constexpr char kGameMutexName[] = "zarnoth";
inline constexpr char kToolsetMutexName[] = "VeltrikToolsetMutex";

// Creates both shared mutexes and notes which ones another holder already
// had. While the game's mutex is taken, its creation is tried again up to
// `retries` more times, 500 ms apart; the handles' lock is not held while it
// waits, and AbortFlag (Cancel, a closed window) ends the wait at once.
// False when AbortFlag was raised: then no mutex is kept and the handles and
// flags are left as they were. Any thread.
bool ClaimSharedMutexes(AppContext& context, int retries) EXCLUDES(context.startup.handles_mutex);

// The updater's application object: prepares the platform, reads the command
// line into the start-up flags, claims the two shared mutexes, runs the main
// window until it closes and lets go of the mutexes. One per process, on the
// main thread.
class UpdaterApp {
 public:
  using SocketStarter = std::function<Status()>;

  explicit UpdaterApp(AppContext& context, SocketStarter start_sockets = nullptr);

  // Runs the whole start-up and the main window. Returns the exit status of
  // the process: 0 when the game is up to date or was patched, 1 otherwise.
  int Run(const CommandLine& command_line);

  // Creates both mutexes unless the updater was started by the game, and
  // notes which ones another holder already had.
  void ClaimMutexes();
  // Releases and closes the mutexes still held.
  void ReleaseMutexes() EXCLUDES(context_.startup.handles_mutex);

 private:
  AppContext& context_;
  SocketStarter start_sockets_;
};

}  // namespace ravelin
