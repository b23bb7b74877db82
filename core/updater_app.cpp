/*
 * Runs one session of the updater: starts the sockets, reads the command words, claims the two
 * named mutexes, runs the window, releases the mutexes and reports a status. The words must be
 * read before the claim, because an internal start claims nothing. The handles are kept in the
 * context's start-up state and are replaced or dropped under `handles_mutex`.
 */
#include "core/updater_app.h"

#include <memory>

#include "core/command_words.h"
#include "core/message_catalogue.h"
#include "core/updater_dialog.h"
#include "platform/sockets.h"

namespace ravelin {

UpdaterApp::UpdaterApp(AppContext& context, SocketStarter start_sockets)
    : context_(context), start_sockets_(std::move(start_sockets)) {
  if (!start_sockets_) start_sockets_ = StartSocketLayer;
}

int UpdaterApp::Run(const CommandLine& command_line) {
  if (!start_sockets_().ok()) {
    context_.ui.ShowMessageBox(LoadBaseMessage(103), "", CodePage::kWestern,
                               MessageBoxButtons::kOk);
    return 1;
  }
  ReadCommandWords(command_line, context_.startup);
  ClaimMutexes();

  auto dialog = std::make_unique<UpdaterDialog>(context_);
  context_.ui.RunMainWindow(*dialog);

  ReleaseMutexes();
  // Read before the release() below, which leaves `dialog` null.
  int status = dialog->game_is_current() ? 0 : 1;
  // A window closed during an update run ends the process with its worker,
  // which goes on using the dialog until then.
  if (dialog->update_running()) dialog.release();
  return status;
}

void ClaimSharedMutexes(AppContext& context, int retries) {
  StartupFlags& flags = context.startup;
  // Held through the waits as well, so anyone else who locks the handles blocks until the claim is
  // finished.
  std::lock_guard lock(flags.handles_mutex);
  MutexCreation game = CreateNamedMutex(kGameMutexName);
  // With `retries` at 3 there are up to four creations and three waits, and the old handle is
  // dropped before each wait. With 0 the first answer stands.
  for (int retry = 0; retry < retries && game.already_existed; ++retry) {
    game.handle.reset();
    context.clock.Sleep(500);
    game = CreateNamedMutex(kGameMutexName);
  }
  flags.GameMutexExisted = game.already_existed;
  flags.GameMutex = std::move(game.handle);
  MutexCreation toolset = CreateNamedMutex(kToolsetMutexName);
  flags.ToolsetMutexExisted = toolset.already_existed;
  flags.ToolsetMutex = std::move(toolset.handle);
}

void UpdaterApp::ClaimMutexes() {
  StartupFlags& flags = context_.startup;
  flags.GameMutexExisted = false;
  flags.ToolsetMutexExisted = false;
  if (!flags.InternalStart) ClaimSharedMutexes(context_, /*retries=*/0);
}

void UpdaterApp::ReleaseMutexes() {
  StartupFlags& flags = context_.startup;
  std::lock_guard lock(flags.handles_mutex);
  for (std::unique_ptr<NamedMutex>* mutex : {&flags.GameMutex, &flags.ToolsetMutex}) {
    // The pointer can be empty: an internal start claims nothing, and an update run may have given
    // the mutexes up already.
    if (*mutex) (*mutex)->Release();
    mutex->reset();
  }
}

}  // namespace ravelin
