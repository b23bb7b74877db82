#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_context.h"
#include "patch/game_patch.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace ravelin {

// The button states of the main window as an update run moves them.
enum ButtonState {
  kButtonsIdle = 0,      // Update enabled, Cancel reads "Close"
  kButtonsBusy = 1,      // Update disabled, Cancel reads "Cancel"
  kButtonsFinished = 2,  // Update disabled, Cancel reads "Close"
};

// The procedures an update run goes through, as the run calls them. Tests put
// their own in to steer the run.
struct UpdateProcedures {
  std::function<int(AppContext&)> IsUserInternetConnected;
  std::function<bool(AppContext&, const std::string& install_folder)> PatchUpdateAutopatcher;
  // `update_autopatcher` is the table's own PatchUpdateAutopatcher.
  std::function<bool(AppContext&, const std::string& install_folder,
                     const std::string& version_text, bool connected,
                     const AutopatcherUpdate& update_autopatcher)>
      PatchUpdateGame;
  std::function<bool(AppContext&, const std::string& version_text, std::string& file_name,
                     bool check_only)>
      FindLocalPatchFile;
  std::function<bool(AppContext&, const std::string& language_name)> CheckOptionalContent;
  std::function<void(AppContext&)> LaunchGame;

  // The real ones.
  static UpdateProcedures Standard();
};

// How long an update run waits for another one in the same game folder to
// end, and how often it looks.
inline constexpr uint32_t kUpdateRunLockWaitMs = 30000;
inline constexpr uint32_t kUpdateRunLockPollMs = 500;

// kMsgTimeTaken with the hours, minutes and seconds of `elapsed_milliseconds`
// in place of its "00", "11" and "22": hours without a leading zero, minutes
// and seconds with two digits.
std::string TimeTakenText(std::string_view template_text, uint64_t elapsed_milliseconds);

// One update of the game at a time, on a worker thread of its own: the
// connection test, the updater's own update, the game patch, optional content
// and, in automatic mode, the game's start, through the procedure table.
//
// Start, Cancel, Wait and the queries are called on the main thread (Cancel
// and the queries from any thread). The worker tells where the run stands
// through `show_buttons`, which it calls on its own thread where the run
// ends: with kButtonsIdle after a run that left the game as it was, with
// kButtonsFinished after one that updated it (before the game is started).
// The context and `show_buttons` must outlive the run.
class UpdateRun {
 public:
  enum class Result {
    kNone,            // no run has ended yet
    kGameCurrent,     // the last run ended with the game up to date
    kGameNotUpdated,  // it ended otherwise
  };

  UpdateRun(AppContext& context, UpdateProcedures procedures,
            std::function<void(ButtonState)> show_buttons);
  // Waits for a worker that still runs; cancel it first where that must not
  // take long.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Clears AbortFlag, makes the game's "temp" folder and the skins folder,
  // lets go of the shared mutexes (unless the game started the updater) and
  // starts the worker. False, told in red lines, when "temp" cannot be made:
  // then no worker starts.
  bool Start();
  // Asks the running run to stop at its next check.
  void Cancel();
  // Waits up to `timeout` for the worker to end; true when none runs.
  bool Wait(std::chrono::milliseconds timeout) EXCLUDES(worker_mutex_);
  bool running() EXCLUDES(worker_mutex_);
  Result result() const { return result_; }

 private:
  // The worker's thread procedure; 1 after a successful game update.
  int UpdateWorker();
  // Takes the context's update run lock on "temp", waiting a while for
  // another updater's run in the same game folder to end; false (told in a
  // red line) when it does not end in time or the run is cancelled meanwhile.
  bool TakeUpdateRunLock();
  void CloseMutexHandles();

  AppContext& context_;
  const UpdateProcedures procedures_;
  const std::function<void(ButtonState)> show_buttons_;
  std::thread worker_;
  Mutex worker_mutex_;
  ConditionVariable worker_ended_;
  bool worker_running_ GUARDED_BY(worker_mutex_) = false;
  std::atomic<Result> result_{Result::kNone};
};

}  // namespace ravelin
