#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/patch_error.h"

namespace ravelin::patchengine {

// While a patch run changes a folder, a journal in that folder says what it
// is doing, so that a run cut short by a crash or a kill is put right the
// next time the library works on the folder:
// - while new files are being written beside their targets ("staging"), the
//   journal lists them; an interrupted run is rolled back: the new files and
//   the folders made for them go, the folder stays at the old version;
// - once every new file is written and verified, the journal switches to
//   "swap" in one atomic rename; an interrupted swap is finished: every new
//   file is renamed over its target, every deleted file removed, then the
//   folders that the deletions left empty.
// The journal records each new file's size and check value and each deleted
// file's, and recovery acts only on what still matches, only inside the
// folder: a journal that does not verify is set aside, never obeyed.

// Names whose components begin with this (in any letter case) belong to the
// library while it works; a patch may not name one.
inline constexpr std::string_view kReservedPrefix = ".ravelin-";
// A new file is written in its target's folder under this name and the
// number of its entry in the patch.
inline constexpr std::string_view kStagingPrefix = ".ravelin-new.";
// The journal, at the top of the patched folder, its temporary twin, and the
// name a journal that does not verify is set aside under.
inline constexpr std::string_view kJournalName = ".ravelin-patch-journal";
inline constexpr std::string_view kJournalTemporaryName = ".ravelin-patch-journal.tmp";
inline constexpr std::string_view kJournalRejectedName = ".ravelin-patch-journal.rejected";

// The staging name of entry `number` for the target `relative`: the same
// folder, the name kStagingPrefix + number.
std::string StagingNameFor(std::string_view relative, uint64_t number);

// A file as the journal knows it: relative to the folder, in the host's
// spelling, with the size and check value it has.
struct KnownFile {
  std::string path;
  uint64_t size = 0;
  uint64_t check = 0;

  bool operator==(const KnownFile&) const = default;
};

struct SwapPlan {
  // New contents (`file`) waiting under a staging name, and the target they
  // replace.
  struct Staged {
    KnownFile file;  // the staging name, the new size and check value
    std::string target;
    bool operator==(const Staged&) const = default;
  };
  // A file that already has its new contents but is renamed to another
  // spelling of its name.
  struct Renamed {
    KnownFile file;  // the name it has now
    std::string target;
    bool operator==(const Renamed&) const = default;
  };
  std::vector<Staged> staged;
  std::vector<Renamed> renamed;
  // Files to delete, with the old version's size and check value.
  std::vector<KnownFile> deleted;
  // Folders that the run makes for new files, parents before children.
  std::vector<std::string> created_folders;
  // Folders to remove after the deletions if they are empty then, children
  // before parents. A folder that still holds anything stays.
  std::vector<std::string> removed_folders;

  bool operator==(const SwapPlan&) const = default;
};

// Called at the named points of a run ("staged 1", "committed", "swapped 2"
// and so on); tests use it to stop a process there.
using Checkpoint = std::function<void(std::string_view point)>;

// The folder a run works on: its descriptor (every name is resolved below
// it) and its path for messages.
struct PatchFolder {
  int fd;
  std::string path;
};

// Records that `plan`'s staged files are about to be written.
MaybeError BeginStaging(const PatchFolder& folder, const SwapPlan& plan);

// Switches the journal to "swap" (the staged files must be durable already),
// then carries out `plan` and removes the journal. From the switch on, the
// run is finished even after a kill; a failure before the switch rolls the
// run back.
MaybeError CommitAndSwap(const PatchFolder& folder, const SwapPlan& plan,
                         const Checkpoint& checkpoint);

// Removes the staged files and the folders made for them (when empty), then
// the journal.
void RollBack(const PatchFolder& folder, const SwapPlan& plan);

// Finishes or rolls back whatever an interrupted run left in `folder`, as its
// journal says. Nothing to do is success. A journal that is not one this
// library wrote whole, names anything outside the folder or a staged file
// that does not match is renamed to kJournalRejectedName and is
// kInvalidPatchFile.
MaybeError RecoverInterruptedRun(const PatchFolder& folder);

// What the journal in `folder` says, for tools that explain a failed run.
enum class JournalState {
  kNone,        // no journal: no run is under way or left unfinished
  kStaging,     // a run was writing new files; recovery rolls it back
  kSwap,        // a run was switching them in; recovery finishes it
  kUnreadable,  // a journal this library did not write whole
};
JournalState ReadJournalState(const std::string& folder);

}  // namespace ravelin::patchengine
