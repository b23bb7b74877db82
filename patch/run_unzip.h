#pragma once

#include <string>
#include <vector>

#include "core/app_context.h"

namespace ravelin {

// Extraction of ZIP archives, driven by an argument vector as the unzip
// program takes it: the program name ("unzip.exe"), then the options "-o"
// (overwrite without asking), "-j" (every member into the extraction folder
// under its base name) and "-d" FOLDER (the extraction folder, created with
// the folders above it when missing; the current folder without it), and
// the archive, in any order. Paths are spelled as the updater builds them
// (either separator, any letter case).
//
// Returns unzip's exit status: 0 success; 1 a warning (a member refused, an
// archive without members); 2 a damaged member (bad data, wrong CRC) or an
// extraction folder that cannot be made; 9 no archive, or no readable one
// (missing, a folder, not a ZIP archive, its directory cut short); 10 bad
// options (an unknown one, "-d" without a folder, no archive, a second
// operand); 50 a full disk (the extraction stops there) or a member's file
// that cannot be created (a folder in the way; the others go on); 81 a
// compression method other than stored and deflate, or encryption. Of
// several failures the highest status is returned.
//
// Logs only the white "inflating: " line of each member written
// (AddExtractedFile) and a red line for each member refused. ExtractedFiles
// is emptied first and then names every member written, stored ones too, as
// its path below the extraction folder ("/" between folders). Each member is
// written to a temporary file beside its target and renamed into place once
// its size and CRC check out, so no file is ever left half-written under a
// member's name, also when the process is killed; once the last member is
// written, the file system is flushed, so a power loss afterwards empties
// none either. A link at the member's name is replaced, never written
// through. The temporary files that a
// killed extraction left in a folder that members are written into are
// removed. A file written over an existing one keeps its permission bits; a
// new one takes the Unix mode the archive records (at most 0755), or the
// system's default when none is recorded. White space around a name (and,
// without "-j", around each folder of it) is dropped, so that the list names
// what is on disk. Existing files and folders are matched whatever their
// letter case. Symbolic-link members are refused ("Refused symbolic link in
// the archive: " and the name); without "-j", names that would leave the
// extraction folder ("..", absolute names, drive letters, with either
// separator) are refused too ("Refused archive member outside the folder: "
// and the name), and so is a member whose folder on disk leads outside it
// (a link to elsewhere is never followed). With "-j" only the base name
// after the last "/" or "\" is used, and a member with no base name (a
// folder) is skipped. Takes no notice of AbortFlag. Update worker only: one
// extraction at a time.
int RunUnzip(AppContext& context, const std::vector<std::string>& arguments);

// Empties the context's ExtractedFiles.
void ClearExtractedFiles(AppContext& context);

// Notes a member written to `output_path` (the extraction folder, "/" and the
// member's name; RunUnzip spells the folder with "\" so that the first "/"
// is the one before the name): trims white space at both ends, keeps what
// follows the first "/", appends it to ExtractedFiles and writes the white
// "inflating: " line.
void AddExtractedFile(AppContext& context, const std::string& output_path);

}  // namespace ravelin
