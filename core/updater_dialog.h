#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app_context.h"

namespace ravelin {

// The button states of an update run.
enum ButtonState {
  kButtonsIdle = 0,      // Update enabled, Cancel reads "Close"
  kButtonsBusy = 1,      // Update disabled, Cancel reads "Cancel"
  kButtonsFinished = 2,  // Update disabled, Cancel reads "Close"
};

// The logic of the updater's main window, apart from its drawing: what its
// initialisation decides, the Update and Cancel commands, the update worker
// and the close procedure. The front end owns the window and calls these on
// its main thread; the worker reaches the window only through the context's
// UserInterface.
class UpdaterDialog {
 public:
  explicit UpdaterDialog(AppContext& context);
  // A worker still running must not outlive the dialog: the process ends
  // with the worker instead (see UpdaterApp).
  ~UpdaterDialog();
  UpdaterDialog(const UpdaterDialog&) = delete;
  UpdaterDialog& operator=(const UpdaterDialog&) = delete;

  // The window's initialisation: reports a self-update's result, and closes
  // the window again when the game, its toolset or another updater runs.
  void OnInitDialog();

  // The Update command: prepares the folders the run needs, lets go of the
  // shared mutexes and starts the update worker.
  void OnUpdate();

  // The Cancel command (Cancel button, close button, Escape): the first press
  // during an update run only asks the run to stop; otherwise the window
  // closes, even while a worker still runs.
  void OnCancel();

  // Callable from either thread.
  void SetButtonState(int state);

  // Waits up to `timeout` for the worker of the current update run to end;
  // true when no worker runs any more.
  bool WaitForUpdateRun(std::chrono::milliseconds timeout);
  bool update_running();

  bool closing() const { return closing_; }
  bool update_enabled() const { return update_enabled_; }
  // True when the last update run ended with the game up to date.
  bool game_is_current() const { return game_is_current_; }

 private:
  // The update worker's thread procedure; 1 after a successful game update.
  int UpdateWorker();
  // The close procedure: ends the window's modal run.
  void Close();

  AppContext& context_;
  std::thread worker_;
  std::mutex worker_mutex_;
  std::condition_variable worker_ended_;
  bool worker_running_ = false;  // guarded by worker_mutex_
  std::atomic<bool> closing_{false};
  std::atomic<bool> update_enabled_{false};
  std::atomic<bool> game_is_current_{false};
};

}  // namespace ravelin
