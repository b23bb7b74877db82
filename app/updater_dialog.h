#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_context.h"
#include "core/main_window.h"
#include "patch/game_patch.h"

namespace ravelin {

// The button states of an update run.
enum ButtonState {
  kButtonsIdle = 0,      // Update enabled, Cancel reads "Close"
  kButtonsBusy = 1,      // Update disabled, Cancel reads "Cancel"
  kButtonsFinished = 2,  // Update disabled, Cancel reads "Close"
};

// The procedures an update run goes through, as the run driver calls them.
// Tests put their own in to steer the run.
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

// The logic of the updater's main window, apart from its drawing: what its
// initialisation decides, the Update and Cancel commands, the update worker
// and the close procedure. The front end owns the window and calls these on
// its main thread; the worker reaches the window only through the context's
// UserInterface.
class UpdaterDialog : public MainWindow {
 public:
  explicit UpdaterDialog(AppContext& context,
                         UpdateProcedures procedures = UpdateProcedures::Standard());
  // A worker still running must not outlive the dialog: the process ends
  // with the worker instead (see UpdaterApp).
  ~UpdaterDialog() override;
  UpdaterDialog(const UpdaterDialog&) = delete;
  UpdaterDialog& operator=(const UpdaterDialog&) = delete;

  // The window's initialisation: finds the installation, its kind, folder,
  // versions and language, tests write access, writes missing settings,
  // reports a self-update's result, and closes the window again when the
  // game, its toolset or another updater runs or a restart is pending. In
  // automatic mode it starts an update run.
  void OnInitDialog() override;

  // The Update command: prepares the folders the run needs, lets go of the
  // shared mutexes and starts the update worker.
  void OnUpdate() override;

  // The Cancel command (Cancel button, close button, Escape): the first press
  // during an update run only asks the run to stop; otherwise the window
  // closes, even while a worker still runs.
  void OnCancel() override;

  // Callable from either thread.
  void SetButtonState(int state);

  // Waits up to `timeout` for the worker of the current update run to end;
  // true when no worker runs any more.
  bool WaitForUpdateRun(std::chrono::milliseconds timeout) override;
  bool update_running();

  bool closing() const override { return closing_; }
  // True once an update run has been started in this window.
  bool update_started() const override { return update_started_; }
  bool update_enabled() const override { return update_enabled_; }
  // True when the last update run ended with the game up to date.
  bool game_is_current() const { return game_is_current_; }

 private:
  // The update worker's thread procedure; 1 after a successful game update.
  int UpdateWorker();
  // Takes the context's update run lock on "temp", waiting a while for
  // another updater's run in the same game folder to end; false (told in a
  // red line) when it does not end in time or the run is cancelled meanwhile.
  bool TakeUpdateRunLock();
  // The close procedure: starts the launcher when asked to, ends the
  // window's modal run and asks a running worker to stop. Runs once.
  void Close();
  // Steps of the initialisation.
  void DecideLanguage(const std::string& install_folder);
  void WriteMissingSettings(bool registry_writable);
  void CloseMutexHandles();

  AppContext& context_;
  UpdateProcedures procedures_;
  std::thread worker_;
  std::mutex worker_mutex_;
  std::condition_variable worker_ended_;
  bool worker_running_ = false;  // guarded by worker_mutex_
  std::atomic<bool> closing_{false};
  std::atomic<bool> update_enabled_{false};
  std::atomic<bool> game_is_current_{false};
  std::atomic<bool> update_started_{false};
};

}  // namespace ravelin
