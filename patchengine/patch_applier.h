#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "patchengine/swap_journal.h"

namespace ravelin::patchengine {

// What a patch run tells its caller while it works. Every call but Error may
// return false to stop the run; the folder then stays at the old version.
class PatchObserver {
 public:
  virtual ~PatchObserver() = default;
  // Once, first: how many files the patch names.
  [[nodiscard]] virtual bool FileCount(uint32_t count) = 0;
  // Per file: its name (relative, "/" between folders), its progress from 0
  // to kProgressEnd a few hundred times at most, and its end.
  [[nodiscard]] virtual bool FileStarted(const std::string& name) = 0;
  [[nodiscard]] virtual bool Progress(uint32_t position) = 0;
  [[nodiscard]] virtual bool FileDone() = 0;
  // A failure that ends the run, as "ept<number>: ..." (PatchError::Text).
  virtual void Error(const std::string& text) = 0;
};

inline constexpr uint32_t kProgressEnd = 32768;

// An observer that lets every run go on and keeps the error text, if any.
class QuietObserver : public PatchObserver {
 public:
  bool FileCount(uint32_t) override { return true; }
  bool FileStarted(const std::string&) override { return true; }
  bool Progress(uint32_t) override { return true; }
  bool FileDone() override { return true; }
  void Error(const std::string& text) override { error = text; }

  std::string error;
};

enum class [[nodiscard]] ApplyResult : uint32_t{
    kApplied = 0,
    kFolderInUse = 32768,  // another run works on the same folder
    kStopped = 32769,      // failed (after an Error) or stopped by the observer
};

struct ApplyOptions {
  // Free bytes for new files in the folder; the file system's figure when
  // unset.
  std::function<uint64_t(const std::string& folder)> free_space;
  Checkpoint checkpoint;
};

// Applies the patch file `patch_path` to the folder `folder`: first finishes
// or rolls back a run that was interrupted there, then writes every new file
// beside its target and verifies it, and only then swaps them all in. A file
// that already has its new contents is left as it is, so a run can be
// repeated. Whatever stops the run before the swap leaves the folder as it
// was. Runs on the calling thread (using helper threads inside) and holds a
// lock on the folder, so that two runs never work on one folder at once.
ApplyResult ApplyPatchFile(const std::string& folder, const std::string& patch_path,
                           PatchObserver& observer, const ApplyOptions& options = {});

// Finishes the swap of a run that was interrupted in `folder`, or rolls back
// one that had not reached it. kFolderInUse while a run holds the folder;
// kStopped with `error` set when the folder cannot be put right.
ApplyResult FinishInterruptedRun(const std::string& folder, MaybeError& error);

}  // namespace ravelin::patchengine
