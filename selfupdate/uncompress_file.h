#pragma once

#include <cstdint>
#include <string>

#include "core/app_context.h"

namespace ravelin {

// The expansion of the self-update's compressed pieces ("kestrel.ex_",
// "ravelin.ne_", "patchw32.dl_"). Paths are the updater's own (either
// separator, any case), relative to the game folder unless absolute. Called
// on the update worker.

// The host path of `path` relative to the game folder (the current folder),
// for the operations that must stay inside it: a relative path as it is
// found there, an absolute one with the game folder's real path taken off.
// False when an absolute path lies elsewhere.
bool GameFolderRelative(const std::string& path, std::string& relative);

// Expands `source` into `destination` (platform/lz_expand.h) without leaving
// the game folder: clears the destination's read-only attribute, writes the
// debug line "Decompressing file: " with the source, and deletes the source
// once the expansion succeeded. A source that is a symbolic link, or is
// reached through one out of the game folder, is kLzErrorBadInHandle; a
// destination out of it kLzErrorBadOutHandle; a link at the destination is
// replaced, never followed. Returns the number of bytes written, or a
// negative LZ error code (kLzErrorBadInHandle, ...), which leaves the
// destination as it was and the source in place.
int64_t UncompressFile(AppContext& context, const std::string& source,
                       const std::string& destination);

// UncompressFile in the folder `folder` (a host path) instead of the current
// one: `source` and `destination` are host paths below it ("/" between
// components), and neither way leaves it. For those who check a patch
// host's pieces as the updater will expand them, without entering a game
// folder.
int64_t UncompressFileIn(AppContext& context, const std::string& folder, const std::string& source,
                         const std::string& destination);

// Tells the user how an expansion of `file` ended. A result of 0 or more is
// a debug line. A negative one is message 2114 with the file in red, then
// the code's name ("LZERROR_READ", ..., "Unknown LZ error " and the number)
// in red, shown always on the beta client and as a debug line elsewhere;
// outside the beta client kLzErrorBadOutHandle's name is a white debug line
// followed by message 2066 in red.
void LogLzError(AppContext& context, int64_t code, const std::string& file);

// UncompressFile, tried up to four times while it fails: waits of 500, 500
// and 1000 ms on the context's clock lie between the tries. A last failure
// is told through LogLzError with the source's name. Returns the last
// result.
int64_t ExpandWithRetry(AppContext& context, const std::string& source,
                        const std::string& destination);

}  // namespace ravelin
