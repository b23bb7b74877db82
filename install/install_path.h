#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Finds the game's installation folder and puts it, without a trailing
// separator, into `folder`. `allow_write` lets it repair the registered path;
// `quiet` keeps it from writing to the log. Returns false when the folder
// cannot be found. For now the current folder, where the updater runs, is
// the installation folder.
bool ResolveInstallPath(AppContext& context, std::string& folder, bool allow_write, bool quiet);

}  // namespace ravelin
