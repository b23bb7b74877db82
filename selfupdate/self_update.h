#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Brings the updater itself up to date from the patch host. True when the
// updater is current (or was updated) and the game patch may follow; false
// ends the update run. Installing a new updater ends the process here.
// `install_folder` ends in a separator.
bool PatchUpdateAutopatcher(AppContext& context, const std::string& install_folder);

}  // namespace ravelin
