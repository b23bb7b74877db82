#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Looks for a patch archive for the installed `version_text` in the game
// folder. True when one exists; with `check_only` nothing is copied,
// otherwise it is copied into "temp" and `file_name` names it.
bool FindLocalPatchFile(AppContext& context, const std::string& version_text,
                        std::string& file_name, bool check_only);

}  // namespace ravelin

namespace ravelin {
bool IsPatchLibraryPresent(AppContext& context);
void ShowPatchNotes(AppContext& context);
}  // namespace ravelin
