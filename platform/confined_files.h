#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace ravelin {

// File operations that stay inside one folder, for the files of the game
// folder that someone else may have replaced by a symbolic link.
//
// `folder` is a host path; `relative` (host separators, "/") names a file
// below it. No step of the way leaves `folder`: a folder on the way may be
// a symbolic link only while it stays below `folder` (OpenBeneath), and the
// file itself is never a link. A link in its place, or a way out, is refused
// as access denied with a message naming the file; what the link points to
// is neither read, changed nor replaced. Safe to call from any thread.

// SetFileAttributes confined to `folder`: the same meaning of `attributes`.
Status SetFileAttributesBeneath(const std::string& folder, const std::string& relative,
                                uint32_t attributes);

// MakeRunnable confined to `folder`.
Status MakeRunnableBeneath(const std::string& folder, const std::string& relative);

// CopyFile confined to `folder`: the bytes and permission bits of `from`
// become `to` through a whole, flushed copy renamed over it, so that `to` is
// the old file or the whole copy. A `to` that is read-only is refused as
// access denied and left alone; a link at `to` is replaced, never followed.
Status CopyFileBeneath(const std::string& folder, const std::string& from, const std::string& to);

// Deletes the file `relative` (a link there is deleted itself). Fails when
// nothing is there.
Status DeleteFileBeneath(const std::string& folder, const std::string& relative);

// A file below a folder, opened once, with a host path by which other calls
// (a reader that takes a path) reach that very file while the object lives,
// whatever is renamed or linked in its place meanwhile. One thread at a time.
class PinnedFile {
 public:
  PinnedFile() = default;
  ~PinnedFile();
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

  // Opens the regular file `relative` below `folder` for reading. A folder or
  // another kind of file is refused as access denied.
  Status Open(const std::string& folder, const std::string& relative);
  // The host path of the open file; empty while none is open.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace ravelin
