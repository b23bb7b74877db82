#pragma once

#include <string>
#include <vector>

#include "core/app_context.h"

namespace ravelin {

// Extraction of ZIP archives, driven by an argument vector as the unzip
// program takes it: the program name ("unzip.exe"), then the options "-o"
// (overwrite without asking), "-j" (every member into the extraction folder
// under its base name) and "-d" FOLDER (the extraction folder, created when
// missing), and the archive. Paths are spelled as the updater builds them
// (either separator, any letter case).
//
// Returns unzip's exit status: 0 success; 1 a warning (some members
// skipped); 2, 3 a damaged archive; 9 no such archive; 10 bad options; 11 no
// member matches; 50 disk full; 51 the archive ends early; 80 interrupted; 81
// a compression method or encryption it cannot handle; 82 a wrong password.
// Never logs anything itself except the "inflating: " line of each member
// written (AddExtractedFile). ExtractedFiles is emptied first and then names
// every member written, stored ones too. Each member is written beside its
// target and renamed into place, so no file is ever left half-written under a
// member's name. Without "-j", member names that would leave the extraction
// folder ("..", absolute names, drive letters) and symbolic-link members are
// refused with a red line each and a non-zero status; with "-j" only the
// base name after the last "/" or "\" is used. Update worker only: one
// extraction at a time.
int RunUnzip(AppContext& context, const std::vector<std::string>& arguments);

// Empties the context's ExtractedFiles.
void ClearExtractedFiles(AppContext& context);

// Notes a member written to `output_path` (the extraction folder, "/" and the
// member's name): trims white space at both ends, keeps what follows the
// first "/", appends it to ExtractedFiles and writes the white "inflating: "
// line.
void AddExtractedFile(AppContext& context, const std::string& output_path);

}  // namespace ravelin
