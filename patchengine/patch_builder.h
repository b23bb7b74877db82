#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "patchengine/patch_format.h"

namespace ravelin::patchengine {

// A delta is mostly long matches against the old file, which the fastest
// levels find as well as the slowest (the builder tries a small file with
// many changes at a high level too); a file sent whole gains much from a
// high level and is usually small beside the game.
inline constexpr int kDefaultLevel = 3;
inline constexpr int kDefaultWholeLevel = 17;

struct BuildOptions {
  // zstd levels, 1 to 19 (up to 22 with much memory): for deltas, and for
  // files sent whole. A file sent whole whose first MiB barely compresses
  // (already compressed data) goes at `level` when that is lower.
  int level = kDefaultLevel;
  int whole_level = kDefaultWholeLevel;
  int threads = 0;  // compression threads; 0 for one per core the process may run on
  // A delta refers to the old file within one zstd window of at most
  // 2^max_window_log bytes, which must hold the old and the new file;
  // larger files are sent whole. The library reads windows up to 2^31.
  int max_window_log = 31;
  // The format written; an older one leaves out what it cannot carry (the
  // execute permission) for libraries that read only that one.
  uint16_t format_version = kFormatVersion;
};

struct BuildSummary {
  int added = 0;
  int changed = 0;
  int changed_whole = 0;  // changed files too large to refer to their old version
  int removed = 0;
  int unchanged = 0;
  uint64_t patch_size = 0;
};

// Why the patch library cannot apply a file whose relative name (with "/"
// between folders) is `relative`: longer than 1024 bytes, a folder or file
// name longer than 255 bytes, "\\", ":" or control characters, a name that
// begins with ".ravelin-" in any letter case or ends in ".ravelin-new" (the
// library's own files), or anything else IsConfinedPath refuses. Empty when
// it can.
std::string WhyNotPatchable(std::string_view relative);

// Builds the patch file `out_path` that turns the folder `old_folder` into
// `new_folder`: new files whole, changed ones as deltas against their old
// version (or whole when old and new together exceed what a delta may refer
// to), removed ones as deletions; files with the same bytes are left out
// unless (from format 2 on) only their owner's execute permission changed.
// Each new and changed file carries whether it has that permission in
// `new_folder`. A file whose name changes only its letter case is a delta
// under its new name from its old version, even with the same bytes. Only
// regular files count; names the library cannot apply (WhyNotPatchable) and
// files the library cannot tell apart (names that differ only in letter
// case) are refused. The file is written under a temporary name beside
// `out_path` and renamed when complete; until then the compressed payloads
// wait in a file without a name in the same folder, so that memory stays
// bounded by the files compressed at once while the folder's disk needs
// room for the patch twice. Returns an empty text on success,
// otherwise what went wrong with the system's reason ("cannot write the patch
// file: No space left on device"), and leaves `out_path` as it was.
[[nodiscard]] std::string BuildPatch(const std::string& old_folder, const std::string& new_folder,
                                     const std::string& out_path, const BuildOptions& options,
                                     BuildSummary& summary);

}  // namespace ravelin::patchengine
