#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/update_run.h"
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

class UpdaterDialog;

// How long the updater waits, once its window has closed during an update
// run, for the run to stop at its next check.
inline constexpr std::chrono::milliseconds kUpdateRunStopWait{3000};

// The updater's application object: prepares the platform, reads the command
// line into the start-up flags, claims the two shared mutexes, runs the main
// window until it closes and lets go of the mutexes. One per process, on the
// main thread.
class UpdaterApp {
 public:
  using SocketStarter = std::function<Status()>;

  // `procedures` and `stop_wait` are the update run's procedures and how long
  // a run is waited for once the window has closed; tests set their own.
  explicit UpdaterApp(AppContext& context, SocketStarter start_sockets = nullptr,
                      UpdateProcedures procedures = UpdateProcedures::Standard(),
                      std::chrono::milliseconds stop_wait = kUpdateRunStopWait);
  // Waits for an update run that still goes on (see update_still_running).
  ~UpdaterApp();
  UpdaterApp(const UpdaterApp&) = delete;
  UpdaterApp& operator=(const UpdaterApp&) = delete;

  // Runs the whole start-up and the main window. Returns the exit status of
  // the process: 0 when the game is up to date or was patched, 1 otherwise.
  // A window closed during an update run has asked the run to stop; Run
  // waits up to `stop_wait` for it before it lets go of the mutexes.
  int Run(const CommandLine& command_line);

  // True when, after Run, an update run still goes on: one that did not stop
  // in time once the window closed (its worker may wait for the player's
  // answer, say). The process then ends at once with the worker, as the
  // updater always ends once its window has closed; otherwise it ends by
  // returning.
  bool update_still_running() const;

  // Creates both mutexes unless the updater was started by the game, and
  // notes which ones another holder already had.
  void ClaimMutexes();
  // Releases and closes the mutexes still held.
  void ReleaseMutexes() EXCLUDES(context_.startup.handles_mutex);

 private:
  AppContext& context_;
  SocketStarter start_sockets_;
  UpdateProcedures procedures_;
  const std::chrono::milliseconds stop_wait_;
  std::unique_ptr<UpdaterDialog> dialog_;
};

}  // namespace ravelin
