#include "app/updater_app.h"

#include <memory>

#include "app/command_words.h"
#include "app/updater_dialog.h"
#include "core/abortable_sleep.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "platform/mutex.h"
#include "platform/sockets.h"

namespace ravelin {

UpdaterApp::UpdaterApp(AppContext& context, SocketStarter start_sockets,
                       UpdateProcedures procedures, std::chrono::milliseconds stop_wait)
    : context_(context),
      start_sockets_(std::move(start_sockets)),
      procedures_(std::move(procedures)),
      stop_wait_(stop_wait) {
  if (!start_sockets_) start_sockets_ = StartSocketLayer;
}

UpdaterApp::~UpdaterApp() = default;

int UpdaterApp::Run(const CommandLine& command_line) {
  if (!start_sockets_().ok()) {
    context_.ui.ShowMessageBox(LoadBaseMessage(kMsgSocketsStartFailedPlain), "", CodePage::kWestern,
                               MessageBoxButtons::kOk);
    return 1;
  }
  ReadCommandWords(command_line, context_.startup);
  ClaimMutexes();

  dialog_ = std::make_unique<UpdaterDialog>(context_, std::move(procedures_));
  context_.ui.RunMainWindow(*dialog_);

  // The run keeps the game's mutexes while it goes on (an internal start
  // holds them while it patches): they go only once it has stopped, or once
  // the process ends with it.
  dialog_->WaitForUpdateRun(stop_wait_);
  ReleaseMutexes();
  return dialog_->game_is_current() ? 0 : 1;
}

bool UpdaterApp::update_still_running() const { return dialog_ && dialog_->update_running(); }

bool ClaimSharedMutexes(AppContext& context, int retries) {
  // The handles' lock is taken only to store the result: the main thread
  // needs it to let go of the mutexes when the window closes, which must not
  // wait for the game.
  MutexCreation game = CreateNamedMutex(kGameMutexName);
  for (int retry = 0; retry < retries && game.already_existed; ++retry) {
    game.handle.reset();
    if (!SleepUnlessAborted(context.clock, context.flags.AbortFlag, 500)) return false;
    game = CreateNamedMutex(kGameMutexName);
  }
  MutexCreation toolset = CreateNamedMutex(kToolsetMutexName);
  StartupFlags& flags = context.startup;
  MutexLock lock(flags.handles_mutex);
  // Cancel or a close may have come while the mutexes were created; an
  // aborted run keeps neither, so nothing outlives a closed window.
  if (context.flags.AbortFlag) return false;
  flags.GameMutexExisted = game.already_existed;
  flags.GameMutex = std::move(game.handle);
  flags.ToolsetMutexExisted = toolset.already_existed;
  flags.ToolsetMutex = std::move(toolset.handle);
  return true;
}

void UpdaterApp::ClaimMutexes() {
  StartupFlags& flags = context_.startup;
  flags.GameMutexExisted = false;
  flags.ToolsetMutexExisted = false;
  if (!flags.InternalStart) ClaimSharedMutexes(context_, /*retries=*/0);
}

void UpdaterApp::ReleaseMutexes() {
  StartupFlags& flags = context_.startup;
  MutexLock lock(flags.handles_mutex);
  // A handle that never owned its mutex has nothing to release; the reset
  // closes it either way.
  if (flags.GameMutex) static_cast<void>(flags.GameMutex->Release());
  flags.GameMutex.reset();
  if (flags.ToolsetMutex) static_cast<void>(flags.ToolsetMutex->Release());
  flags.ToolsetMutex.reset();
}

}  // namespace ravelin
