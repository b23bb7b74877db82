#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Placing what a game patch archive put into "temp" (the names in the
// context's ExtractedFiles), and two of its control files' instructions. All
// of it runs on the update worker; the current folder is the game folder.
//
// Moving one member: the destination in the game folder loses its read-only
// attribute, then the member takes its place in one step (renamed, or copied
// beside it and renamed where "temp" is on another file system), flushed to
// the disk, so that the game file is always either the old or the whole new
// one; a failed try is made once more after 500 ms. Success writes the white
// line "Copied file: " + " " with the name, and the member leaves "temp".
//
// A member name that is not a bare file name (one with "/" or "\", or "."
// or "..") is refused with a red line naming it before anything is moved;
// the patch then stops with AbortFlag raised.

// Tells the user that the file `name` could not be copied, as every copy of
// a patch file does: the red line "Could not copy the file: " with the name,
// and a box with only OK that names it and says it may be in use.
void ReportCopyFailure(AppContext& context, const std::string& name);

// Moves the first member whose name contains ".rtp" into the game folder and
// drops it from ExtractedFiles; `patch_file` gets its name. True also when
// there is none (`patch_file` stays empty). When it cannot be placed: a red
// line, a box with OK that names it, the member deleted from "temp",
// AbortFlag raised, false.
bool PostUnzipCopyRTPatchFile(AppContext& context, std::string& patch_file);

// Moves every member of ExtractedFiles into the game folder, in order, after
// the white line "Copying additional files". The control files stay in
// "temp": a name whose "temp\" path contains "temp\shortcut.txt",
// "temp\iniupdate.txt" or "temp\2dasource.zip" (letter case counts) sets
// `shortcut_file`, `ini_update_file` or `source_archive` to that bare name.
// When a member cannot be placed: a red line and a box naming it, every
// listed member deleted from "temp" (the ones moved already are gone), the
// control files included, AbortFlag raised, false.
bool PostUnzipCopyPatchFiles(AppContext& context, std::string& shortcut_file,
                             std::string& ini_update_file, std::string& source_archive);

// Carries out the list `list_file` in the installation's "temp" folder, then
// deletes it; a list that cannot be read is left alone. Each line is
// "INI file,section,key,value": the INI file relative to the installation
// folder (white space after it goes), section and key trimmed, the value
// everything after the third comma, trimmed. Each line sets that key in that
// file, creating what is missing; a failed write is passed over. A line with
// fewer than three commas, or a blank one, is skipped with a debug line; an
// INI file outside the installation folder ("..", an absolute path, a drive
// letter, or a symbolic link that leads out) is refused with a red line and
// left unwritten.
void ApplyIniUpdates(AppContext& context, const std::string& list_file);

// Unpacks the archive `archive` of the installation's "temp" folder, without
// its folder paths, into "source", and copies the archive itself there (a
// copy of it in the installation folder, when there is one, takes the place
// of that copy). The archive leaves "temp" once a copy has been made; the
// failures are only logged. `install_folder` ends with a separator.
void UpdateSourceArchive(AppContext& context, const std::string& install_folder,
                         const std::string& archive);

}  // namespace ravelin
