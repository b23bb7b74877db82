/*
 * Turns an error number and a detail into the single line of text a caller receives, and turns a
 * failed system call into such an error. SystemError() settles the number and writes the detail;
 * Text() later joins the number, its fixed phrase and that detail, so wording is chosen only when
 * text is asked for.
 */
#include "patchengine/patch_error.h"

#include <cerrno>
#include <cstring>

namespace ravelin::patchengine {
namespace {

// The switch has no default, so a compiler that checks switches over enums can point out an
// enumerator that was added without a phrase.
const char* Meaning(PatchErrorNumber number) {
  switch (number) {
    case PatchErrorNumber::kIllegalInputOption:
      return "Illegal input option";
    case PatchErrorNumber::kInsufficientMemory:
      return "Insufficient memory";
    case PatchErrorNumber::kFolderDoesNotExist:
      return "Folder does not exist";
    case PatchErrorNumber::kFolderNotValid:
      return "Folder is not valid";
    case PatchErrorNumber::kPatchFileNotFound:
      return "Cannot find patch file";
    case PatchErrorNumber::kCannotOpenPatchFile:
      return "Cannot open patch file";
    case PatchErrorNumber::kIncompatiblePatchFile:
      return "Incompatible patch file";
    case PatchErrorNumber::kInvalidPatchFile:
      return "Invalid patch file";
    case PatchErrorNumber::kOldFileDoesNotExist:
      return "Old file does not exist";
    case PatchErrorNumber::kCannotOpenOldFile:
      return "Cannot open old file";
    case PatchErrorNumber::kCannotOpenNewFile:
      return "Cannot open new file";
    case PatchErrorNumber::kWriteFailure:
      return "Failure writing to file";
    case PatchErrorNumber::kReadFailure:
      return "Failure reading from file";
    case PatchErrorNumber::kRenameFailure:
      return "Failure renaming file";
    case PatchErrorNumber::kInsufficientDiskSpace:
      return "Insufficient disk space";
    case PatchErrorNumber::kCannotCreateTemporaryFile:
      return "Failure creating temporary file";
    case PatchErrorNumber::kTooManyFileArguments:
      return "Only one folder and one patch file may be given";
    case PatchErrorNumber::kUnexpectedOldFile:
      return "Old file has unexpected contents";
  }
  // Reached only by a value that is none of the cases above, which a cast to the enum can produce.
  return "Failure";
}

}  // namespace

std::string PatchError::Text() const {
  // For example, kWriteFailure with the detail "a.bin" gives "ept19: Failure writing to file:
  // a.bin".
  std::string text = "ept" + std::to_string(static_cast<int>(number)) + ": " + Meaning(number);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

PatchError SystemError(PatchErrorNumber number, const std::string& path, int error) {
  // An exhausted quota (EDQUOT) counts as a full disk too: kWriteFailure with either code is
  // reported as 29 instead of 19.
  if (error == ENOSPC || error == EDQUOT) number = PatchErrorNumber::kInsufficientDiskSpace;
  return {number, path + " (" + std::strerror(error) + ")"};
}

}  // namespace ravelin::patchengine
