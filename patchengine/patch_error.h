#pragma once

#include <optional>
#include <string>

namespace ravelin::patchengine {

// The error numbers the library reports. The updater reads the number behind
// the marker "ept" in an error text and shows its own message for it, so each
// number keeps the meaning named here.
enum class PatchErrorNumber : int {
  kIllegalInputOption = 1,
  kInsufficientMemory = 2,
  kFolderDoesNotExist = 4,
  kFolderNotValid = 5,
  kPatchFileNotFound = 6,
  kCannotOpenPatchFile = 7,
  kIncompatiblePatchFile = 8,
  kInvalidPatchFile = 9,
  kOldFileDoesNotExist = 15,
  kCannotOpenOldFile = 17,
  kCannotOpenNewFile = 18,
  kWriteFailure = 19,
  kReadFailure = 20,
  kRenameFailure = 22,
  kInsufficientDiskSpace = 29,
  kCannotCreateTemporaryFile = 33,
  kTooManyFileArguments = 35,
  kUnexpectedOldFile = 36,
};

// A failure of one patch run: its number and what the text adds about it
// (usually the file concerned).
struct [[nodiscard]] PatchError {
  PatchErrorNumber number;
  std::string detail;

  // The text handed to the caller: "ept<number>: <meaning>" and, when there
  // is a detail, ": <detail>". The marker comes first, so no file name can
  // put another "ept" before it.
  std::string Text() const;
  bool operator==(const PatchError&) const = default;
};

// What a step that can fail gives back: empty on success, otherwise its
// error. Like the updater's Status, it must be looked at.
class [[nodiscard]] MaybeError : public std::optional<PatchError> {
 public:
  using std::optional<PatchError>::optional;
  using std::optional<PatchError>::operator=;
};

// The error for a failed system call on `path`: a full disk is
// kInsufficientDiskSpace whatever `number` says; the system's own words are
// added to the detail.
PatchError SystemError(PatchErrorNumber number, const std::string& path, int error);

}  // namespace ravelin::patchengine
