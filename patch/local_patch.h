#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Patch archives that the user put into the game folder himself, and the two
// small steps beside them: whether the patch library is there, and the patch
// notes. Update worker only; the current folder is the game folder.

// Looks in the game folder (not below it) for a patch archive that starts
// from the installed `version_text` ("1.03"): a regular file whose name
// matches "xq_<edition>_<language>_from<version digits>*.zip" whatever its
// letter case, the language being "server" for a dedicated server. Of
// several the byte-wise greatest name wins; `file_name` gets it, or is
// emptied when there is none (false). False also, with a red debug line and
// `file_name` untouched, when the registry does not name the game's folder
// or its talk table cannot be read.
//
// With `check_only` that is all. Otherwise, when the drive has less free
// space than three times the archive, the user is asked in an OK/Cancel box
// whether to go on; Cancel writes the red "Insufficient Disk Space to Apply
// Patch", raises AbortFlag and returns true. Then the archive is copied to
// "temp" under its own name (three tries, 500 ms apart on the context's
// clock); a copy that fails every time is told in a red line and a box, and
// the result is still true.
bool FindLocalPatchFile(AppContext& context, const std::string& version_text,
                        std::string& file_name, bool check_only);

// True when "Patchw32.dll" is in the game folder; otherwise the white line
// "Could not find Patchw32.dll file." and false.
bool IsPatchLibraryPresent(AppContext& context);

// Shows "patch.txt" of the game folder, when there is one, in a box with
// only OK: its first line is the caption, every further line a line of the
// text, ended by CR LF. The file is left as it is; one that cannot be read
// shows nothing.
void ShowPatchNotes(AppContext& context);

}  // namespace ravelin
