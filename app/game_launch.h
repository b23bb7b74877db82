#pragma once

#include "core/app_context.h"

namespace ravelin {

// Starts the game after a successful automatic update run, in place of the
// updater's process: with its loader first when the game started the
// updater, with "-dmc" for the loader's second mode. Returns only when the
// game could not be started (kMsgCouldNotRun), or when the start was not the
// game's (a plain "-auto": nothing starts). Worker thread.
void LaunchGame(AppContext& context);

// Starts "launcher.exe" detached, as the window's closing does when asked
// to; a failure is not reported.
void StartLauncher(AppContext& context);

}  // namespace ravelin
