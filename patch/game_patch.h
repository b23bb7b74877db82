#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Brings the game up to date: from a patch archive in the game folder, or
// from the patch host when `connected`. True when the game is up to date
// now; false ends the update run (the user has been told why).
// `install_folder` ends in a separator; `version_text` is the installed
// game's version text.
bool PatchUpdateGame(AppContext& context, const std::string& install_folder,
                     const std::string& version_text, bool connected);

}  // namespace ravelin
