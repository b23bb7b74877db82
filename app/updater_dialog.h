#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "app/update_run.h"
#include "core/app_context.h"
#include "core/main_window.h"

namespace ravelin {

// The logic of the updater's main window, apart from its drawing: what its
// initialisation decides, the buttons' states, the Update and Cancel commands
// and the close procedure. The update itself is the UpdateRun it holds. The
// front end owns the window and calls these on its main thread; the worker
// reaches the window only through the context's UserInterface.
class UpdaterDialog : public MainWindow {
 public:
  explicit UpdaterDialog(AppContext& context,
                         UpdateProcedures procedures = UpdateProcedures::Standard());
  // Waits for a worker that still runs (see UpdateRun).
  ~UpdaterDialog() override = default;
  UpdaterDialog(const UpdaterDialog&) = delete;
  UpdaterDialog& operator=(const UpdaterDialog&) = delete;

  // The window's initialisation: finds the installation, its kind, folder,
  // versions and language, tests write access, writes missing settings,
  // reports a self-update's result, and closes the window again when the
  // game, its toolset or another updater runs or a restart is pending. In
  // automatic mode it starts an update run.
  void OnInitDialog() override;

  // The Update command: the buttons turn busy and the update run starts.
  void OnUpdate() override;

  // The Cancel command (Cancel button, close button, Escape): the first press
  // during an update run only asks the run to stop; otherwise the window
  // closes, even while a worker still runs.
  void OnCancel() override;
  void OnClose() override;

  // Callable from either thread.
  void SetButtonState(int state);

  bool WaitForUpdateRun(std::chrono::milliseconds timeout) override;
  bool update_running() { return run_.running(); }

  bool closing() const override { return closing_; }
  // True once an update run has been started in this window.
  bool update_started() const override { return update_started_; }
  bool update_enabled() const override { return update_enabled_; }
  // True when the last update run ended with the game up to date.
  bool game_is_current() const { return run_.result() == UpdateRun::Result::kGameCurrent; }

 private:
  // The close procedure: starts the launcher when asked to, ends the
  // window's modal run and asks a running worker to stop. Runs once.
  void Close();
  // Steps of the initialisation.
  void DecideLanguage(const std::string& install_folder);
  void WriteMissingSettings(bool registry_writable);

  AppContext& context_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> update_enabled_{false};
  std::atomic<bool> update_started_{false};
  // Last, so that it goes first: a worker still running calls SetButtonState.
  UpdateRun run_;
};

}  // namespace ravelin
