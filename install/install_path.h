#pragma once

#include <functional>
#include <string>

#include "core/app_context.h"

namespace ravelin {

// Finds the game's installation folder and puts it, without a trailing
// separator, into `folder`. The folder of the running updater is the
// answer when it holds the game; the registered "Path" is repaired to match
// it when `allow_write`. True when the folder is registered as it stands;
// false, with AbortFlag raised, when the game cannot be found or registered
// (and false, with the folder set, right after "Path" was recreated). With
// `quiet` nothing is written to the log.
bool ResolveInstallPath(AppContext& context, std::string& folder, bool allow_write, bool quiet);

// Where the updater writes its log file (AppServices::log_folder): the
// installation folder that ResolveInstallPath finds with writing allowed, in
// quiet mode. So, as every resolution that may write, it repairs a registered
// "Path" that differs from the updater's folder and raises AbortFlag when the
// game cannot be found or registered; the line then goes to no file. Writes
// no log line, and reports no registry failure (QuietRegistryReports).
bool FindLogFolder(AppContext& context, std::string& folder);

// The folder of the running updater's executable, without its separator;
// false when the updater's path is unknown.
bool GetRunFolder(const AppContext& context, std::string& folder);

// Looks for the leftovers of a patch that waits for the machine's restart
// ("RT" files in the current folder) and counts the window's starts in the
// setting "RebootMessageCount". Leftovers are reported in a message box,
// after which `close_window` runs; every third start deletes them instead,
// without a word.
void CheckPendingRestart(AppContext& context, const std::function<void()>& close_window);

// True when a file name counts as such a leftover: it starts with "RT",
// holds no ".", and its first digit stands at index 3 or later.
bool IsPendingRestartFile(const std::string& name);

}  // namespace ravelin
