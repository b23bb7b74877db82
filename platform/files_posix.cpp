/*
 * Does the platform layer's file work with Linux and POSIX system calls, turning errno into a
 * Status through PosixError. Files that must appear whole are written beside their target, given
 * their mode, flushed and only then named: CommitTemporary does this for named temporary files,
 * and CopyInto first tries a file without a name. The reader and the locks keep a fresh descriptor
 * in a FileDescriptor until every check has passed, then take it over, with -1 standing for
 * closed. The locks rest on flock, so closing the descriptor lets go of them.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/file_descriptor_posix.h"
#include "platform/files.h"

namespace ravelin {

Status AppendToFile(const std::string& path, std::string_view bytes) {
  // O_APPEND puts each write at the end of the file as it is at that moment, so that several
  // writers do not overwrite each other's bytes.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return PosixError(path, errno);
  Status status;
  // A write may take only part of the bytes: when 60 of 100 are written, the next round writes the
  // other 40. With no bytes at all the file is still created.
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno and could repeat forever, so it counts as an I/O
      // error.
      status = PosixError(path, written < 0 ? errno : EIO);
      break;
    }
    bytes.remove_prefix(written);
  }
  // Some file systems report a failed write only at close. An earlier error is kept, since it is
  // nearer to the cause.
  if (close(fd) != 0 && status.ok()) status = PosixError(path, errno);
  return status;
}

Status EnsureFolder(const std::string& path) {
  // Makes one folder per round, from the top down: "/a/b" gives "/a", then "/a/b". The search
  // starts at index 1 so that the root's own slash is not taken for the end of a part.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return PosixError(part, errno);
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST above says only that something has the name. This check makes sure that the last part
  // is a folder; a file further up has already made the next mkdir fail.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PosixError(path, errno);
  if (!S_ISDIR(info.st_mode)) return PosixError(path, ENOTDIR);
  return Status::Ok();
}

Status CurrentFolder(std::string& folder) {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return PosixError("current folder", errno);
  folder = buffer;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return Status::Ok();
}

// Reads until a read gives zero bytes instead of asking for the size first, so it also works for
// files whose reported size is not their length, such as those in /proc.
Status ReadFileBytes(const std::string& path, std::string& contents) {
  contents.clear();
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return PosixError(path, errno);
  char buffer[16384];
  for (;;) {
    ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PosixError(path, errno);
    if (got == 0) return Status::Ok();
    contents.append(buffer, static_cast<size_t>(got));
  }
}

namespace {

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return PosixError(path, written < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return Status::Ok();
}

// Gives the written temporary file `fd` (at `temporary`) the permission bits
// `mode`, makes it durable and renames it to `to`, replacing an existing `to`
// only when `replace`. On failure the temporary file is gone.
Status CommitTemporary(FileDescriptor& fd, const std::string& temporary, const std::string& to,
                       mode_t mode, bool replace) {
  // The order is what makes the file durable: mode and bytes reach the disk before the name does,
  // so a crash after the rename cannot show a file with missing contents. Each step runs only
  // while the ones before it succeeded, so the first error is the one returned.
  Status status;
  if (fchmod(fd.get(), mode) != 0) status = PosixError(temporary, errno);
  if (status.ok() && fsync(fd.get()) != 0) status = PosixError(temporary, errno);
  // The descriptor is released before the close, so that the destructor does not close the same
  // number again after another thread may have been given it.
  if (status.ok() && close(fd.release()) != 0) status = PosixError(temporary, errno);
  if (status.ok()) {
    // RENAME_NOREPLACE leaves the check for an existing target to the kernel, in the same step as
    // the rename; a check made beforehand could be out of date by then.
    int renamed =
        replace ? rename(temporary.c_str(), to.c_str())
                : renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) status = PosixError(to, errno);
  }
  if (!status.ok()) unlink(temporary.c_str());
  return status;
}

}  // namespace

Status ReplaceFileContents(const std::string& path, std::string_view contents) {
  struct stat old_info;
  // mkostemp makes files with mode 0600, so the wanted mode is settled here: the old file's bits,
  // or 0644 for a new file.
  mode_t mode = stat(path.c_str(), &old_info) == 0 ? old_info.st_mode & 07777 : 0644;
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  // mkostemp replaces the six X's in place, so the string then holds the real name.
  std::string temporary = path + ".XXXXXX";
  FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return PosixError(temporary, errno);
  Status status = WriteAll(fd.get(), contents, temporary);
  if (!status.ok()) {
    unlink(temporary.c_str());
    return status;
  }
  status = CommitTemporary(fd, temporary, path, mode, /*replace=*/true);
  if (!status.ok()) return status;
  SyncFolder(FolderOf(path))
      .IgnoreError("a power loss may then bring back the old file, which the contract allows");
  return Status::Ok();
}

Status CreateSecretFile(const std::string& path, std::string_view contents, bool& already_exists) {
  already_exists = false;
  // O_CREAT with O_EXCL checks and creates in one step, so of two processes making the same file
  // only one succeeds. The mode 0600 applies from the start: at no moment can others open the
  // file.
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    already_exists = errno == EEXIST;
    return PosixError(path, errno);
  }
  // The creation mode passes through the umask, which may only take bits
  // away; set the owner's bits outright so that the owner can read it back.
  Status status;
  if (fchmod(fd.get(), 0600) != 0) status = PosixError(path, errno);
  if (status.ok()) status = WriteAll(fd.get(), contents, path);
  if (status.ok() && fsync(fd.get()) != 0) status = PosixError(path, errno);
  if (status.ok() && close(fd.release()) != 0) status = PosixError(path, errno);
  // Reached only after this call created the file, so the unlink cannot take away a file that was
  // there before.
  if (!status.ok()) {
    unlink(path.c_str());
    return status;
  }
  return SyncFolder(FolderOf(path));
}

Status ReadSecretFile(const std::string& path, size_t limit, std::string& contents,
                      bool& readable_by_others) {
  contents.clear();
  readable_by_others = false;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return PosixError(path, errno);
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return PosixError(path, errno);
  // Linux lets a folder be opened for reading, so the refusal has to come from this check.
  if (S_ISDIR(info.st_mode)) return PosixError(path, EISDIR);
  readable_by_others = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
  char buffer[4096];
  Status status;
  for (;;) {
    ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) status = PosixError(path, errno);
    if (got <= 0) break;
    // Checked before the bytes are added, so contents never grows past the limit. With a limit of
    // 4096, a file of 4096 bytes passes; one of 4097 fails when its last byte arrives. The size is
    // not taken from fstat, as the file may grow while it is read.
    if (contents.size() + static_cast<size_t>(got) > limit) {
      status = Status::Error(StatusCode::kCorrupt,
                             path + ": larger than " + std::to_string(limit) + " bytes");
      break;
    }
    contents.append(buffer, static_cast<size_t>(got));
  }
  // The secret stays only where the caller keeps it.
  explicit_bzero(buffer, sizeof buffer);
  // The caller gets the whole secret or nothing, never the part read before a failure.
  if (!status.ok()) contents.clear();
  return status;
}

Status SyncFolder(const std::string& folder) {
  // fsync on the folder's own descriptor is what makes its entries durable; syncing a file does
  // not promise that its name is on the disk.
  FileDescriptor folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return PosixError(folder, errno);
  if (fsync(folder_fd.get()) != 0) return PosixError(folder, errno);
  return Status::Ok();
}

Status SyncFile(const std::string& path) {
  // Linux allows fsync on a descriptor opened only for reading, and it flushes what other
  // descriptors wrote to the file too.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return PosixError(path, errno);
  if (fsync(fd.get()) != 0) return PosixError(path, errno);
  return Status::Ok();
}

// Takes components off the end until realpath finds what is left, then puts them back. With only
// "/data" existing, "/data/new/a.txt" moves "a.txt" and then "new" into rest, resolves "/data" and
// gives "/data/new/a.txt".
Status ResolveRealPath(const std::string& path, std::string& resolved) {
  std::string existing = path;
  std::string rest;  // the components that do not exist, "/" between them
  for (;;) {
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
    char* real = realpath(existing.c_str(), nullptr);
    if (real) {
      resolved = real;
      std::free(real);
      // The root already ends in a slash, so none is added after it.
      if (!rest.empty()) resolved += (resolved == "/" ? "" : "/") + rest;
      return Status::Ok();
    }
    // Only a missing component lets the search go on one level up. A folder that may not be
    // searched or a loop of links ends it.
    if (errno != ENOENT) return PosixError(path, errno);
    size_t slash = existing.rfind('/');
    std::string last = slash == std::string::npos ? existing : existing.substr(slash + 1);
    // What ".." or "." would mean below a folder that does not exist is unknown.
    if (last.empty() || last == "." || last == "..") return PosixError(path, ENOENT);
    rest = rest.empty() ? last : last + "/" + rest;
    // A bare name leaves the current folder to resolve, and a name right below the root leaves
    // "/". Every round shortens the path or reaches one of these, so the loop ends.
    existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
  }
}

bool LiesInsideFolder(const std::string& folder, const std::string& path) {
  std::string real_folder;
  std::string real_path;
  // IsFolder is asked separately because ResolveRealPath also succeeds for a path that does not
  // exist.
  if (!IsFolder(folder) || !ResolveRealPath(folder, real_folder).ok() ||
      !ResolveRealPath(path, real_path).ok())
    return false;
  // The root needs its own case: its prefix already includes the slash that the test below looks
  // for after the folder's name.
  if (real_folder == "/") return true;
  // Comparing the start alone would take "/srv/games/x" to be inside "/srv/game". The character at
  // index 9, just after the prefix, is "s" there and not "/", so the path is refused.
  return real_path == real_folder ||
         (real_path.starts_with(real_folder) && real_path[real_folder.size()] == '/');
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool PathExists(const std::string& path) {
  struct stat info;
  // stat follows links, so a link whose target is missing counts as nothing there.
  return stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Status DeleteFile(const std::string& path) {
  // unlink takes away a symbolic link itself and leaves the file it points to.
  if (unlink(path.c_str()) != 0) return PosixError(path, errno);
  return Status::Ok();
}

Status SetCurrentFolder(const std::string& path) {
  if (chdir(path.c_str()) != 0) return PosixError(path, errno);
  return Status::Ok();
}

Status GetFileKind(const std::string& path, FileKind& kind) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PosixError(path, errno);
  // Devices, pipes and sockets are kOther.
  kind = S_ISREG(info.st_mode)   ? FileKind::kFile
         : S_ISDIR(info.st_mode) ? FileKind::kFolder
                                 : FileKind::kOther;
  return Status::Ok();
}

Status GetFileSize(const std::string& path, uint64_t& size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PosixError(path, errno);
  size = static_cast<uint64_t>(info.st_size);
  return Status::Ok();
}

Status ExecutablePath(std::string& path) {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the returned length alone says where the path ends.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return PosixError("/proc/self/exe", length < 0 ? errno : ENOENT);
  path.assign(buffer, static_cast<size_t>(length));
  return Status::Ok();
}

Status FreeBytesForCaller(const std::string& folder, uint64_t& bytes) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return PosixError(folder, errno);
  // f_bavail leaves out the blocks kept for the superuser, and is counted in units of f_frsize:
  // 1000 blocks of 4096 bytes are 4096000 bytes. The cast comes first so that the product is
  // computed in 64 bits.
  bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return Status::Ok();
}

namespace {

// Large enough that a download in 4096-byte blocks costs one write call per
// 64 blocks.
constexpr size_t kWriterBufferSize = 256 * 1024;

}  // namespace

FileWriter::FileWriter() = default;

FileWriter::~FileWriter() {
  if (fd_ >= 0) close(fd_);
}

Status FileWriter::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  path_ = path;
  buffered_ = 0;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return PosixError(path, errno);
  // The buffer is made at the first successful open and used again for later files.
  if (!buffer_) buffer_ = std::make_unique<char[]>(kWriterBufferSize);
  return Status::Ok();
}

Status FileWriter::OpenKeeping(const std::string& path, uint64_t keep) {
  if (fd_ >= 0) close(fd_);
  path_ = path;
  buffered_ = 0;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return PosixError(path, errno);
  // A new descriptor stands at offset 0, so cutting the file is not enough. With keep at 1000, a
  // file of 1500 bytes loses its last 500 and the next write lands at offset 1000.
  if (ftruncate(fd_, static_cast<off_t>(keep)) != 0 ||
      lseek(fd_, static_cast<off_t>(keep), SEEK_SET) < 0) {
    // The error is taken before the close, which may change errno.
    Status failed = PosixError(path, errno);
    close(fd_);
    fd_ = -1;
    return failed;
  }
  if (!buffer_) buffer_ = std::make_unique<char[]>(kWriterBufferSize);
  return Status::Ok();
}

Status FileWriter::Write(const void* bytes, size_t size) {
  if (fd_ < 0) return PosixError(path_, EBADF);
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    // A block larger than the room left is split. With 262000 of the 262144 bytes filled, a block
    // of 500 puts in 144, flushes the full buffer and leaves 356 buffered. A full buffer is
    // flushed at once, so after a successful Write there is always room.
    size_t room = kWriterBufferSize - buffered_;
    size_t taken = size < room ? size : room;
    std::memcpy(buffer_.get() + buffered_, next, taken);
    buffered_ += taken;
    next += taken;
    size -= taken;
    if (buffered_ == kWriterBufferSize) {
      Status flushed = Flush();
      if (!flushed.ok()) return flushed;
    }
  }
  return Status::Ok();
}

Status FileWriter::Flush() {
  size_t done = 0;
  while (done < buffered_) {
    ssize_t written = write(fd_, buffer_.get() + done, buffered_ - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return PosixError(path_, written < 0 ? errno : EIO);
    done += static_cast<size_t>(written);
  }
  buffered_ = 0;
  return Status::Ok();
}

// Closing a closed writer succeeds and does nothing, so a second call does no harm.
Status FileWriter::Close() {
  if (fd_ < 0) return Status::Ok();
  Status status = Flush();
  if (close(fd_) != 0 && status.ok()) status = PosixError(path_, errno);
  // Cleared even when close failed: Linux has given up the descriptor by then, and a second close
  // could hit a file opened since.
  fd_ = -1;
  return status;
}

namespace {

// Copies the rest of the open file `source` to the file `target`.
Status CopyBytes(int source, const std::string& from, int target, const std::string& to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PosixError(from, errno);
    if (got == 0) return Status::Ok();
    Status status = WriteAll(target, std::string_view(buffer, static_cast<size_t>(got)), to);
    if (!status.ok()) return status;
  }
}

// Gives the complete file `fd`, which has no name yet, the name `to`: linked
// as `to` itself when `to` may not be replaced, otherwise linked under a
// fresh name beside it and renamed over it.
Status NameUnnamedFile(int fd, const std::string& to, bool replace) {
  // The file has no name to link from, but its entry under /proc/self/fd leads to it.
  // AT_SYMLINK_FOLLOW makes linkat link the file behind that entry and not the entry itself.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (!replace) {
    // linkat fails when the name is taken, so an existing file is never replaced here.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return PosixError(to, errno);
    }
    return Status::Ok();
  }
  // linkat cannot replace a file, hence the extra name and the rename. Process id and counter keep
  // names apart between processes and threads, as in "a.txt.new4711-0". A file left under such a
  // name gives EEXIST, and the next number is tried, up to 100 times.
  static std::atomic<unsigned> next_number{0};
  for (int attempt = 0;; ++attempt) {
    std::string temporary =
        to + ".new" + std::to_string(getpid()) + "-" + std::to_string(next_number++);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return PosixError(to, errno);
    }
    if (rename(temporary.c_str(), to.c_str()) != 0) {
      Status status = PosixError(to, errno);
      unlink(temporary.c_str());
      return status;
    }
    return Status::Ok();
  }
}

// Copies the open file `source` into a new file beside `to` with `mode`, and
// renames it to `to`; replacing an existing `to` only when `replace`. Where
// the file system allows, the new file has no name until it is complete and
// on the disk, so that a crash during the copy leaves nothing behind.
Status CopyInto(int source, const std::string& from, const std::string& to, mode_t mode,
                bool replace) {
  // O_TMPFILE opens a file that has no entry in the folder and vanishes when closed unless it is
  // linked first. When this open fails for whatever reason, the copy goes through a named
  // temporary file instead.
  FileDescriptor unnamed(open(FolderOf(to).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed) {
    Status status = CopyBytes(source, from, unnamed.get(), to);
    if (status.ok() && fchmod(unnamed.get(), mode) != 0) status = PosixError(to, errno);
    if (status.ok() && fsync(unnamed.get()) != 0) status = PosixError(to, errno);
    if (status.ok()) status = NameUnnamedFile(unnamed.get(), to, replace);
    // Without /proc the file cannot be named: it is written again, named from
    // the start.
    if (status.ok() || access("/proc/self/fd", F_OK) == 0) return status;
    // The first attempt read the source to its end; without going back to the start, the second
    // copy would be empty.
    if (lseek(source, 0, SEEK_SET) != 0) return PosixError(from, errno);
  }
  std::string temporary = to + ".XXXXXX";
  FileDescriptor target(mkostemp(temporary.data(), O_CLOEXEC));
  if (!target) return PosixError(temporary, errno);
  Status status = CopyBytes(source, from, target.get(), temporary);
  if (!status.ok()) {
    unlink(temporary.c_str());
    return status;
  }
  return CommitTemporary(target, temporary, to, mode, replace);
}

Status OpenSource(const std::string& from, FileDescriptor& source, mode_t& mode) {
  source.reset(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return PosixError(from, errno);
  struct stat info;
  if (fstat(source.get(), &info) != 0) return PosixError(from, errno);
  if (S_ISDIR(info.st_mode)) return PosixError(from, EISDIR);
  // The bits come from the open descriptor, so they belong to the very file whose bytes are
  // copied, even when the path is given to another file meanwhile.
  mode = info.st_mode & 07777;
  return Status::Ok();
}

}  // namespace

Status CopyFile(const std::string& from, const std::string& to) {
  FileDescriptor source;
  mode_t mode = 0;
  Status opened = OpenSource(from, source, mode);
  if (!opened.ok()) return opened;
  struct stat target_info;
  if (stat(to.c_str(), &target_info) == 0) {
    if (S_ISDIR(target_info.st_mode)) return PosixError(to, EISDIR);
    // This has to be checked by hand: rename asks for write permission on the folder only and
    // would replace a read-only file.
    if ((target_info.st_mode & S_IWUSR) == 0) return PosixError(to, EACCES);
    // A file that is replaced keeps who may read, write and run it.
    if (S_ISREG(target_info.st_mode)) mode = target_info.st_mode & 07777;
  }
  return CopyInto(source.get(), from, to, mode, /*replace=*/true);
}

Status KeepPermissionsOf(const std::string& existing, const std::string& replacement) {
  struct stat existing_info;
  // lstat looks at a link itself, so a link counts as no regular file and its target's bits are
  // not taken.
  if (lstat(existing.c_str(), &existing_info) != 0) {
    return errno == ENOENT ? Status::Ok() : PosixError(existing, errno);
  }
  if (!S_ISREG(existing_info.st_mode)) return Status::Ok();
  if (chmod(replacement.c_str(), existing_info.st_mode & 07777) != 0) {
    return PosixError(replacement, errno);
  }
  return Status::Ok();
}

Status MoveFile(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  // EXDEV means that the two paths are on different file systems, where only a copy can help;
  // every other error is final.
  if (errno != EXDEV) return PosixError(from + " to " + to, errno);
  FileDescriptor source;
  mode_t mode = 0;
  Status opened = OpenSource(from, source, mode);
  if (!opened.ok()) return opened;
  Status copied = CopyInto(source.get(), from, to, mode, /*replace=*/false);
  if (!copied.ok()) return copied;
  // The source goes only once the copy is complete, on the disk and named. When the deletion
  // fails, the error is returned and both files exist.
  return DeleteFile(from);
}

Status RenameOver(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return PosixError(from + " to " + to, errno);
  return Status::Ok();
}

Status SetFileAttributes(const std::string& path, uint32_t attributes) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PosixError(path, errno);
  mode_t mode = info.st_mode & 07777;
  // Read-only turns 0664 into 0444. Taking it away again turns 0444 into 0644, since only the
  // owner's write bit comes back.
  mode = (attributes & kFileAttributeReadOnly) != 0 ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                                                    : mode | S_IWUSR;
  // chmod is left out when the bits are right already, so such a file also passes for a caller who
  // may not change its mode.
  if (mode != (info.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
    return PosixError(path, errno);
  }
  return Status::Ok();
}

Status MakeRunnable(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PosixError(path, errno);
  // Each read bit brings the execute bit of the same class: 0640 becomes 0750, and others, who may
  // not read, get nothing.
  mode_t mode = info.st_mode & 07777;
  // Whoever may read the file may run it.
  if ((mode & S_IRUSR) != 0) mode |= S_IXUSR;
  if ((mode & S_IRGRP) != 0) mode |= S_IXGRP;
  if ((mode & S_IROTH) != 0) mode |= S_IXOTH;
  if (mode != (info.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
    return PosixError(path, errno);
  }
  return Status::Ok();
}

FileReader::FileReader() = default;

FileReader::~FileReader() { Close(); }

Status FileReader::Open(const std::string& path) {
  Close();
  path_ = path;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return PosixError(path, errno);
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return PosixError(path, errno);
  if (S_ISDIR(info.st_mode)) return PosixError(path, EISDIR);
  // Taken over only after every check, so a failed Open leaves the reader closed.
  fd_ = fd.release();
  return Status::Ok();
}

Status FileReader::Read(void* bytes, size_t capacity, size_t& size) {
  size = 0;
  if (fd_ < 0) return PosixError(path_, EBADF);
  for (;;) {
    // One read may bring fewer bytes than asked for before the end of the file, so callers go on
    // until size is 0. A capacity of 0 gives 0 as well and must not be taken for the end.
    ssize_t got = read(fd_, bytes, capacity);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PosixError(path_, errno);
    size = static_cast<size_t>(got);
    return Status::Ok();
  }
}

Status FileReader::ReadAt(uint64_t offset, void* bytes, size_t capacity, size_t& size) {
  size = 0;
  if (fd_ < 0) return PosixError(path_, EBADF);
  char* next = static_cast<char*>(bytes);
  // Unlike Read, this goes on after a short read, so that a size below capacity does mean the end
  // of the file. On an error, size tells how many bytes came before it.
  while (size < capacity) {
    ssize_t got = pread(fd_, next + size, capacity - size, static_cast<off_t>(offset + size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PosixError(path_, errno);
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  return Status::Ok();
}

void FileReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ReadOnlyFileMapping::ReadOnlyFileMapping() = default;

ReadOnlyFileMapping::~ReadOnlyFileMapping() { Close(); }

Status ReadOnlyFileMapping::Open(const std::string& path) {
  Close();
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return PosixError(path, errno);
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return PosixError(path, errno);
  if (S_ISDIR(info.st_mode)) return PosixError(path, EISDIR);
  if (!S_ISREG(info.st_mode)) return PosixError(path, ENODEV);
  // mmap refuses a length of zero. The address stays null, which bytes() turns into an empty view.
  if (info.st_size == 0) return Status::Ok();
  void* address =
      mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (address == MAP_FAILED) return PosixError(path, errno);
  // The mapping stays valid after its descriptor is closed, so fd may go at the end of this call.
  address_ = address;
  size_ = static_cast<size_t>(info.st_size);
  return Status::Ok();
}

std::string_view ReadOnlyFileMapping::bytes() const {
  return address_ ? std::string_view(static_cast<const char*>(address_), size_)
                  : std::string_view();
}

void ReadOnlyFileMapping::Close() {
  if (address_) munmap(address_, size_);
  address_ = nullptr;
  size_ = 0;
}

FileLock::FileLock() = default;

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

Status FileLock::Lock(const std::string& path) {
  // flock belongs to the opened file and not to the process. Each call opens the file anew, so two
  // objects in one process shut each other out as two processes do.
  FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return PosixError(path, errno);
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return PosixError(path, errno);
  }
  // A lock held before is let go only once the new one is held.
  if (fd_ >= 0) close(fd_);
  fd_ = fd.release();
  return Status::Ok();
}

}  // namespace ravelin

namespace ravelin {

// The system's error is looked at first because it tells more than the category, such as too many
// open files. The category decides only when there is no system error; an error without an entry
// in either switch is generic.
int FileErrorCauseOf(const Status& status) {
  switch (status.system_error()) {
    case 0:
      break;
    case ENOENT:
      return kFileErrorNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kFileErrorBadPath;
    case EMFILE:
    case ENFILE:
      return kFileErrorTooManyOpen;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kFileErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kFileErrorDiskFull;
    default:
      return kFileErrorGeneric;
  }
  switch (status.code()) {
    case StatusCode::kOk:
      return kFileErrorNone;
    case StatusCode::kNotFound:
      return kFileErrorNotFound;
    case StatusCode::kAccessDenied:
      return kFileErrorAccessDenied;
    case StatusCode::kDiskFull:
      return kFileErrorDiskFull;
    default:
      return kFileErrorGeneric;
  }
}

FolderLock::FolderLock() = default;

FolderLock::~FolderLock() { Unlock(); }

Status FolderLock::TryLock(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return PosixError(path, errno);
  // LOCK_NB makes flock return EWOULDBLOCK at once when another holder has the lock. Only a signal
  // leads to another try.
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Status::Error(StatusCode::kTimedOut, path + ": locked by another process");
    }
    if (errno != EINTR) return PosixError(path, errno);
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd.release();
  return Status::Ok();
}

void FolderLock::Unlock() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// The lock lives as long as the opened folder does, and an exec closes descriptors marked
// FD_CLOEXEC. Clearing the mark therefore carries the lock into the new program. TryLock opens the
// folder with the mark set, so the choice has to be made again after each TryLock; without a lock
// the call does nothing.
void FolderLock::HandOnAtReplacement(bool hand_on) {
  if (fd_ < 0) return;
  int flags = fcntl(fd_, F_GETFD);
  if (flags < 0) return;
  // Best effort: a lock that cannot be handed on only leaves a moment in
  // which another process may take it.
  (void)fcntl(fd_, F_SETFD, hand_on ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

}  // namespace ravelin
