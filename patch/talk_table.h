#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Brings the talk table of a dedicated server's language up to date after
// its game was patched: the archive "<language>_dialog.zip" (in lower case;
// `language_name` as GetLanguageName gives it, "English") is unpacked,
// without folder paths, into `install_folder` (which ends with a backslash),
// replacing the files it holds. After a download patch
// (`from_local_file` false) the archive is first fetched from the patch
// host's manifest folder into the game folder, checked against the host's
// "<language>_dialog.md5"; a checksum text that cannot be had is told in a
// red line, and nothing is downloaded; a failed or mismatching download is
// told by the download and not unpacked. After a local patch the archive is
// expected in the game folder already. An archive that cannot be unpacked
// is told in red with unzip's exit status. The archive stays in the game
// folder. Nothing is returned: a failure only ends this step. Update worker
// only.
void UpdateTalkTable(AppContext& context, const std::string& language_name,
                     const std::string& install_folder, bool from_local_file);

}  // namespace ravelin
