#pragma once

#include <functional>
#include <string>

#include "core/app_context.h"
#include "platform/updater_files.h"

namespace ravelin {

// Brings the updater and its support files (the patch library among them)
// up to date; true on success. The game patch reaches it through the update
// run's driver.
using AutopatcherUpdate = std::function<bool(AppContext&, const std::string& install_folder)>;

// Brings the game up to date in one step: from a patch archive in the game
// folder, or, when `connected`, from the patch host (the game manifest for
// the installation's edition and language, the archive from the fastest
// download site, checked against its MD5). The archive is unpacked into
// "temp", its patch file applied through the patch library, its other
// members moved into the game folder, and what it asks for done (shortcut,
// 2DA sources, INI changes, the talk table of a dedicated server, the patch
// notes). True when the game is up to date now; false ends the update run
// (the user has been told why, last with "The patch has been aborted").
// `install_folder` ends in a separator; `installed_version` is the installed
// game's version text. `update_autopatcher` fetches a missing patch library
// before a local archive is applied.
//
// An update that a kill or a power loss stops once its binary patch has
// begun is finished by the next call before anything else: the record of it
// (kUnfinishedPatchRecord: the archive, whether it was local, the
// version it started from, the runs that failed to finish it) outlives the
// run until the last step is done. It stays on every failure after the
// game's files were patched, so that the game is never left between two
// versions: the next call fetches a missing patch library when connected,
// then applies the archive in "temp" again (the patch library leaves files
// that are new already alone) or, when that is gone, fetches the archive for
// the version the update started from, as the first run did. Each call that
// fails to finish it says how many tries are left; the third gives it up
// with a red line (the support page, a full reinstall), drops the record and
// goes on from the version the game reads then.
//
// The archive may not bring the updater's own programs or the patch library
// (any letter case): such an archive is refused before the game changes.
bool PatchUpdateGame(AppContext& context, const std::string& install_folder,
                     const std::string& installed_version, bool connected,
                     const AutopatcherUpdate& update_autopatcher);

// True when the game folder (the current one) holds the record of an
// unfinished update: the next PatchUpdateGame finishes it from the archive
// already in "temp", online or not, as it would a local archive.
bool HasUnfinishedPatch();

}  // namespace ravelin
