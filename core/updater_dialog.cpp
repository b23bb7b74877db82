/*
 * Runs an update on a background thread and keeps the buttons and shared flags in step with it.
 * OnUpdate marks the buttons busy, gives up the mutexes, joins the previous thread and launches
 * UpdateWorker. Two flags tie the parts together: SetButtonState writes UpdateIdle, and OnCancel
 * reads it with AbortFlag to choose between asking for a stop and closing. Waiting code watches
 * worker_running_ under worker_mutex_.
 */
#include "core/updater_dialog.h"

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {

UpdaterDialog::UpdaterDialog(AppContext& context) : context_(context) {}

UpdaterDialog::~UpdaterDialog() {
  // Destroying a std::thread that is still joinable terminates the process, so the destructor
  // blocks here until the worker returns.
  if (worker_.joinable()) worker_.join();
}

void UpdaterDialog::OnInitDialog() {
  context_.flags.Debug = false;

  int stub_result = context_.startup.StubResultMessage;
  if (stub_result == 2071) {
    WriteLogMessage(context_, stub_result, "", false, kGreen);
  } else if (stub_result >= 2072 && stub_result <= 2074) {
    WriteLogMessage(context_, stub_result, "", false, kRed);
  }

  if (context_.startup.GameMutexExisted || context_.startup.ToolsetMutexExisted) {
    context_.ui.ShowMessageBox(LoadBaseMessage(2137), LoadBaseMessage(2138),
                               context_.display_code_page, MessageBoxButtons::kOk);
    Close();
  }

  if (!context_.flags.AbortFlag) SetButtonState(kButtonsIdle);
}

void UpdaterDialog::OnUpdate() {
  context_.flags.AbortFlag = false;
  SetButtonState(kButtonsBusy);

  if (!EnsureFolder(HostPath("temp")).ok()) {
    WriteLogMessage(context_, 2117, "temp", false, kRed);
    WriteLogMessage(context_, 2057, "", false, kRed);
    return;
  }
  const char kSkinFolder[] = "utils\\ravelinskins";
  if (!EnsureFolder(HostPath(kSkinFolder)).ok())
    WriteLogMessage(context_, 2117, kSkinFolder, true, kRed);

  StartupFlags& startup = context_.startup;
  if (!startup.InternalStart) {
    bool released = startup.GameMutex && startup.GameMutex->Release();
    WriteLog(context_, released ? "Released mutex 1" : "Failed to release mutex 1", "", true,
             kWhite);
    released = startup.ToolsetMutex && startup.ToolsetMutex->Release();
    WriteLog(context_, released ? "Released mutex 2" : "Failed to release mutex 2", "", true,
             kWhite);
    startup.GameMutex.reset();
    startup.ToolsetMutex.reset();
  }
  startup.GameMutexExisted = false;
  startup.ToolsetMutexExisted = false;

  // Assigning to a joinable std::thread terminates the process, and a finished thread stays
  // joinable until it is joined.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard lock(worker_mutex_);
    // Set before the thread exists, so a WaitForUpdateRun call right after OnUpdate can't mistake
    // a run not yet started for one that has ended.
    worker_running_ = true;
  }
  worker_ = std::thread([this] {
    // The result is stored before worker_running_ drops, so whoever waits for the end reads this
    // run's answer and not the last one's.
    game_is_current_ = UpdateWorker() == 1;
    std::lock_guard lock(worker_mutex_);
    worker_running_ = false;
    worker_ended_.notify_all();
  });
  context_.ui.FocusLog();
}

int UpdaterDialog::UpdateWorker() {
  KeyboardState keyboard = context_.ui.ReadKeyboard();
  if (keyboard.ctrl_held) context_.flags.Debug = true;

  WriteLog(context_, "The game update is not built yet.", "", false, kRed);

  SetButtonState(kButtonsIdle);
  return 0;
}

void UpdaterDialog::OnCancel() {
  // While busy, UpdateIdle is false: the first press raises AbortFlag and returns, the second
  // finds it raised and closes.
  if (!context_.flags.UpdateIdle && !context_.flags.AbortFlag) {
    context_.flags.AbortFlag = true;
    return;
  }
  Close();
}

void UpdaterDialog::SetButtonState(int state) {
  struct Look {
    bool update_enabled;
    int cancel_caption;
    bool idle;
  };
  static constexpr Look kLooks[] = {
      {true, 2004, true},    // idle: "Close"
      {false, 2002, false},  // busy: "Cancel"
      {false, 2004, true},   // finished: "Close"
  };
  if (state < 0 || state >= static_cast<int>(std::size(kLooks))) return;
  const Look& look = kLooks[state];
  update_enabled_ = look.update_enabled;
  context_.ui.SetUpdateButton(look.update_enabled, /*take_focus=*/look.update_enabled);
  context_.ui.SetCancelCaption(LoadMessage(context_, look.cancel_caption),
                               context_.display_code_page);
  context_.flags.UpdateIdle = look.idle;
}

bool UpdaterDialog::WaitForUpdateRun(std::chrono::milliseconds timeout) {
  std::unique_lock lock(worker_mutex_);
  return worker_ended_.wait_for(lock, timeout, [this] { return !worker_running_; });
}

bool UpdaterDialog::update_running() {
  std::lock_guard lock(worker_mutex_);
  return worker_running_;
}

void UpdaterDialog::Close() {
  // The exchange lets one caller through, so EndMainWindow is called once however often Close
  // runs.
  if (closing_.exchange(true)) return;
  context_.ui.EndMainWindow();
}

}  // namespace ravelin
