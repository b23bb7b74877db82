#pragma once

#include <string>
#include <string_view>

#include "patchengine/patch_error.h"

namespace ravelin::patchengine {

// What the library's command line asks for.
struct LibraryCommandLine {
  std::string folder;
  std::string patch_file;

  bool operator==(const LibraryCommandLine&) const = default;
};

// Parses `"FOLDER" "PATCH FILE" -u`: words are separated by blanks or tabs, a
// word in double quotes may hold blanks, and a word that starts with "-"
// outside quotes is an option. The first plain word is the folder, the second
// the patch file. Errors: an unknown option (kIllegalInputOption), no folder
// (kFolderDoesNotExist), no patch file (kPatchFileNotFound), a third word
// (kTooManyFileArguments).
MaybeError ParseLibraryCommandLine(std::string_view text, LibraryCommandLine& out);

}  // namespace ravelin::patchengine
