#pragma once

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

// The new contents of a file are written to its name plus this suffix.
inline constexpr std::string_view kStagingSuffix = ".ravelin-new";
// The journal, at the top of the patched folder, and its temporary twin.
inline constexpr std::string_view kJournalName = ".ravelin-patch-journal";
inline constexpr std::string_view kJournalTemporaryName = ".ravelin-patch-journal.tmp";

struct SwapPlan {
  // Files whose new contents wait beside them, relative to the folder, in
  // the host's spelling.
  std::vector<std::string> replaced;
  std::vector<std::string> deleted;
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

// Records that `plan`'s new files are about to be written.
MaybeError BeginStaging(const std::string& folder, const SwapPlan& plan);

// Makes the staged new files durable, switches the journal to "swap", then
// carries out `plan` and removes the journal. From the switch on, the run is
// finished even after a kill; a failure before the switch rolls the run back.
MaybeError CommitAndSwap(const std::string& folder, const SwapPlan& plan,
                         const Checkpoint& checkpoint);

// Removes the staged new files and the folders made for them (when empty),
// then the journal.
void RollBack(const std::string& folder, const SwapPlan& plan);

// Finishes or rolls back whatever an interrupted run left in `folder`, as its
// journal says. Nothing to do is success. A journal that cannot be read is
// kInvalidPatchFile and is left alone.
MaybeError RecoverInterruptedRun(const std::string& folder);

// What the journal in `folder` says, for tools that explain a failed run.
enum class JournalState {
  kNone,        // no journal: no run is under way or left unfinished
  kStaging,     // a run was writing new files; recovery rolls it back
  kSwap,        // a run was switching them in; recovery finishes it
  kUnreadable,  // a journal this library did not write whole
};
JournalState ReadJournalState(const std::string& folder);

}  // namespace ravelin::patchengine
