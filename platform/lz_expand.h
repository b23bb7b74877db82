#pragma once

#include <cstdint>
#include <string>

namespace ravelin {

// The error codes of an LZ copy, as the game's platform numbers them. An
// expansion returns one of these (always negative) or the number of bytes it
// wrote.
inline constexpr int64_t kLzErrorBadInHandle = -1;   // LZERROR_BADINHANDLE
inline constexpr int64_t kLzErrorBadOutHandle = -2;  // LZERROR_BADOUTHANDLE
inline constexpr int64_t kLzErrorRead = -3;          // LZERROR_READ
inline constexpr int64_t kLzErrorWrite = -4;         // LZERROR_WRITE
inline constexpr int64_t kLzErrorGlobalAlloc = -5;   // LZERROR_GLOBALLOC
inline constexpr int64_t kLzErrorGlobalLock = -6;    // LZERROR_GLOBLOCK

// The most an expanded file may hold. Every file the updater expands is a
// program, a library or a key file, far below this; a header that declares
// more is damage or malice, and is refused before anything is written.
inline constexpr uint64_t kLzExpandLimit = uint64_t{256} << 20;

// Expands the file `source`, in the "SZDD" compress/expand format (its
// 4096-byte LZSS window, either of its two header kinds), into the file
// `destination` (both host paths). Returns the number of bytes written, or a
// negative LZ error code:
//
//   kLzErrorBadInHandle   the source cannot be opened, or is not in the
//                         format (its signature is wrong or its header is
//                         shorter than one).
//   kLzErrorBadOutHandle  no file can be created beside the destination (a
//                         read-only or missing folder, a folder in the way).
//   kLzErrorRead          the source cannot be read, or its compressed data
//                         is damaged: it ends before the header's declared
//                         length is reached, or holds more than it declares.
//   kLzErrorWrite         writing, flushing or renaming the expanded file
//                         failed (the disk is full, say).
//   kLzErrorGlobalAlloc   the header declares more than kLzExpandLimit, or
//                         memory for the expansion ran out.
//   kLzErrorGlobalLock    never returned.
//
// The expanded bytes go to a new file beside `destination`, which is made
// durable and then renamed over it: `destination` is either what it was
// before or the whole expanded file, never a part, also when the process
// dies meanwhile. On failure nothing new is left behind. The new file may be
// run (read, write and execute bits as the process's umask allows), since
// what the updater expands are its own programs and libraries. The source is
// left as it is. Safe to call from any thread.
int64_t LzExpandFile(const std::string& source, const std::string& destination);

// LzExpandFile confined to the folder `folder` (a host path): `source` and
// `destination` are paths below it ("/" between components), and no step of
// either way leaves it (see confined_files.h). The source must be a file,
// not a symbolic link, or kLzErrorBadInHandle is returned; a way out of the
// folder for the destination is kLzErrorBadOutHandle. A link at
// `destination` is replaced by the expanded file, never followed.
int64_t LzExpandFileBeneath(const std::string& folder, const std::string& source,
                            const std::string& destination);

}  // namespace ravelin
