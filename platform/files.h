#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// File operations on host paths (see HostPath).

// Appends `bytes` to the file at `path` in one write, creating the file, but
// never its folder, when it is missing. The file is closed again before the
// call returns, so that a crash loses at most what this call was writing.
Status AppendToFile(const std::string& path, std::string_view bytes);

// Makes sure the folder `path` exists, creating it and the missing folders
// above it. Fails when something else is in the way.
Status EnsureFolder(const std::string& path);

// The current folder, without a trailing separator (but "/" itself).
Status CurrentFolder(std::string& folder);

// The whole file. A missing file fails with kNotFound.
Status ReadFileBytes(const std::string& path, std::string& contents);

// Replaces the file at `path` with `contents` in one step: writes a new file
// beside it, flushes it to the disk and renames it over the old one, so that
// readers and a crash see either the old or the new file, never a part.
Status ReplaceFileContents(const std::string& path, std::string_view contents);

// Files that hold a secret (a signing key): readable by their owner only.
//
// CreateSecretFile makes the new file `path` with `contents`, readable and
// writable by its owner alone, and flushes it and its folder to the disk. It
// never replaces anything: when something is at `path` already (a link
// included), it fails, leaves that alone and sets `already_exists`. A write
// that fails takes the new file away again.
Status CreateSecretFile(const std::string& path, std::string_view contents, bool& already_exists);

// Reads the whole file `path`, at most `limit` bytes (a larger file is
// refused as corrupt, and a folder as access denied), and sets
// `readable_by_others` when its permission bits let its group or anyone else
// read it: the bits of the file that was read, not of what is at the path a
// moment later.
Status ReadSecretFile(const std::string& path, size_t limit, std::string& contents,
                      bool& readable_by_others);

// Makes the entries of the folder `folder` durable: a file just renamed or
// created in it stays there when the machine loses power afterwards.
Status SyncFolder(const std::string& folder);

// Flushes the file `path` to the disk: its bytes stay when the machine loses
// power after the call returns.
Status SyncFile(const std::string& path);

// The absolute form of `path` (relative paths start at the current folder)
// with every symbolic link, "." and ".." resolved, as far as the path exists;
// the components after the part that exists follow as written. So the real
// place of a file that is about to be created can be checked before it is.
Status ResolveRealPath(const std::string& path, std::string& resolved);

// True when `path`, once symbolic links are resolved (ResolveRealPath), is
// the folder `folder` or lies below it. False when `folder` is not a folder,
// when `path` cannot be resolved, or when the part of `path` that does not exist yet holds a "."
// or ".." component.
bool LiesInsideFolder(const std::string& folder, const std::string& path);

// The folder that holds `path`: what comes before its last "/", "/" for a
// path right below the root, "." for a bare name.
std::string FolderOf(const std::string& path);

// True when something (a file or a folder) exists at `path`.
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);

// Deletes a file; fails when it does not exist.
Status DeleteFile(const std::string& path);

// Makes `path` the process's current folder.
Status SetCurrentFolder(const std::string& path);

// What is at a path.
enum class FileKind { kFile, kFolder, kOther };

// The kind of what is at `path`, following symbolic links. Not found when
// nothing is there.
Status GetFileKind(const std::string& path, FileKind& kind);

// The size in bytes of the file at `path`, following symbolic links.
Status GetFileSize(const std::string& path, uint64_t& size);

// The full path of the running program's executable.
Status ExecutablePath(std::string& path);

// The bytes that the calling user may still write on the file system that
// holds `folder`.
Status FreeBytesForCaller(const std::string& folder, uint64_t& bytes);

// Copies the file `from` to `to`: the bytes, and the permission bits of
// `from` when `to` is new (a file that is replaced keeps its own). The copy
// is written beside `to`, flushed to the disk and renamed over it, so that
// `to` is either the old file or the whole copy; where the file system
// allows, the copy has no name until it is complete, so that a crash during
// the copy leaves nothing beside `to` either. A `to` that is read-only is refused as access
// denied and left alone, as the game's own platform does: clear its
// read-only attribute first.
Status CopyFile(const std::string& from, const std::string& to);

// Gives the file `replacement` the permission bits of the regular file
// `existing`, before it takes that file's place, so that a replaced file keeps
// who may read, write and run it. Nothing when `existing` is missing or is no
// regular file (a link is not followed).
Status KeepPermissionsOf(const std::string& existing, const std::string& replacement);

// Moves the file `from` to `to`, which must not exist yet (otherwise the
// move fails and both stay as they were). Across file systems the file is
// copied, then `from` deleted.
Status MoveFile(const std::string& from, const std::string& to);

// Puts the file `from` in the place of `to` in one step: a reader sees the old
// `to` or the new one, never none and never a part. Both must be on the same
// file system (the same folder is the usual case). `to` need not exist.
Status RenameOver(const std::string& from, const std::string& to);

// A file's attributes as the game's own platform numbers them. Of these,
// only read-only has a meaning here.
inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeHidden = 0x02;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

// Sets the attributes of the file `path`. Read-only takes every write bit
// (owner, group, others) off the file; without it the owner may write (the
// group's and others' bits stay as they were). The other attributes (hidden,
// archive, ...) have no counterpart and are ignored; the execute bits, which
// have no attribute, are kept.
Status SetFileAttributes(const std::string& path, uint32_t attributes);

// Lets the file `path` be started as a program: on this platform, whoever
// may read it may now run it. A downloaded program needs this before it can
// start; on a platform without such bits it does nothing.
Status MakeRunnable(const std::string& path);

// A file read as a stream of blocks, from its start. One thread at a time.
class FileReader {
 public:
  FileReader();
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens the file at `path` (a host path). A folder is refused as access
  // denied, as the game's own platform refuses to open one as a file.
  Status Open(const std::string& path);
  // Reads the next bytes of the file into `bytes`, at most `capacity`;
  // `size` gets how many came, and is 0 only at the end of the file.
  Status Read(void* bytes, size_t capacity, size_t& size);
  // Reads at most `capacity` bytes from `offset` on, without moving the
  // position of Read; fewer than `capacity` only at the end of the file.
  Status ReadAt(uint64_t offset, void* bytes, size_t capacity, size_t& size);
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A read-only view of a whole regular file, mapped into memory while the
// object lives. Files that change while mapped may show their changes.
class ReadOnlyFileMapping {
 public:
  ReadOnlyFileMapping();
  ~ReadOnlyFileMapping();
  ReadOnlyFileMapping(const ReadOnlyFileMapping&) = delete;
  ReadOnlyFileMapping& operator=(const ReadOnlyFileMapping&) = delete;

  // Maps the file at `path`. A folder is refused as access denied; an empty
  // file maps as no bytes.
  Status Open(const std::string& path);
  std::string_view bytes() const;

 private:
  void Close();

  void* address_ = nullptr;
  size_t size_ = 0;
};

// An exclusive lock on the lock file `path`, which is created when missing
// and kept afterwards. Lock waits until no other holder (another object or
// process) has it; the lock goes with the object, or with the process. For
// processes that agree on the file: it keeps nobody else from the files it
// guards.
class FileLock {
 public:
  FileLock();
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  Status Lock(const std::string& path);

 private:
  int fd_ = -1;
};

// An exclusive lock on a folder, between the processes that agree on it: it
// keeps nobody else from the folder's files. It goes with the object, with the
// process, and with a program start that replaces the process, unless handed
// on to that program (HandOnAtReplacement). One thread at a time.
class FolderLock {
 public:
  FolderLock();
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock on the folder `path` without waiting: kTimedOut while
  // another holder (another object or process) has it; kNotFound when there
  // is no folder.
  Status TryLock(const std::string& path);
  // With `hand_on`, a program that replaces this process goes on holding the
  // lock until it ends or replaces itself in turn; without, the lock goes at
  // the replacement (as it starts out).
  void HandOnAtReplacement(bool hand_on);
  // Lets go of the lock; nothing when it is not held.
  void Unlock();
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file written from its start, created or truncated by Open (or written on
// after a part it keeps, by OpenKeeping). Writes are
// gathered in a buffer of its own, so that callers may hand over small
// blocks; Close writes out the rest and reports any failure of the whole.
// One thread at a time.
class FileWriter {
 public:
  FileWriter();
  ~FileWriter();  // closes without reporting; call Close to see failures
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  Status Open(const std::string& path);
  // Opens the file at `path` to go on writing after its first `keep` bytes:
  // created when it is missing, cut to `keep` bytes when it is longer.
  Status OpenKeeping(const std::string& path, uint64_t keep);
  Status Write(const void* bytes, size_t size);
  Status Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  Status Flush();

  int fd_ = -1;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  size_t buffered_ = 0;
};

// The causes of a failed file open, as the game's platform numbers them in
// its file errors; LogFileErrorCause names them.
enum FileErrorCause {
  kFileErrorNone = 0,
  kFileErrorGeneric = 1,
  kFileErrorNotFound = 2,
  kFileErrorBadPath = 3,
  kFileErrorTooManyOpen = 4,
  kFileErrorAccessDenied = 5,
  kFileErrorInvalidFile = 6,
  kFileErrorRemoveCurrentDir = 7,
  kFileErrorDirectoryFull = 8,
  kFileErrorBadSeek = 9,
  kFileErrorHardIo = 10,
  kFileErrorSharingViolation = 11,
  kFileErrorLockViolation = 12,
  kFileErrorDiskFull = 13,
  kFileErrorEndOfFile = 14,
};

// The cause of the failed file call `status`: from the system's own error
// where it reported one, from the category otherwise.
int FileErrorCauseOf(const Status& status);

}  // namespace ravelin
