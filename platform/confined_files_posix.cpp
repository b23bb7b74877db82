#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string_view>

#include "platform/confined_files.h"
#include "platform/confined_folder.h"
#include "platform/files.h"

namespace ravelin {
namespace {

Status LinkRefused(const std::string& relative) {
  return Status::Error(StatusCode::kAccessDenied,
                       relative + ": a symbolic link or a way out of the folder, not followed");
}

// The failure of an open below the folder: a way out, or a link met with
// O_NOFOLLOW, is told as such.
Status OpenFailure(const std::string& relative, int error) {
  if (error == EXDEV || error == ELOOP) return LinkRefused(relative);
  return PosixError(relative, error);
}

// The folder that holds `relative`, opened below `folder` for reading, and
// the file's own name in it.
Status OpenParent(const std::string& folder, const std::string& relative, UniqueFd& parent,
                  std::string& name) {
  size_t slash = relative.rfind('/');
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  std::string way = slash == std::string::npos ? "" : relative.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || relative.starts_with("/")) {
    return LinkRefused(relative);
  }
  UniqueFd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return PosixError(folder, errno);
  parent.Reset(OpenBeneath(root.get(), way, O_RDONLY | O_DIRECTORY));
  if (!parent.valid()) return OpenFailure(relative, errno);
  return Status::Ok();
}

// What is at `name` in `parent`, not following a link; a link is refused.
Status StatFile(int parent, const std::string& name, const std::string& relative,
                struct stat& info) {
  if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return PosixError(relative, errno);
  }
  if (S_ISLNK(info.st_mode)) return LinkRefused(relative);
  return Status::Ok();
}

// Changes the permission bits of the file to what `change` makes of them.
Status ChangeModeBeneath(const std::string& folder, const std::string& relative,
                         const std::function<mode_t(mode_t)>& change) {
  UniqueFd parent;
  std::string name;
  if (Status opened = OpenParent(folder, relative, parent, name); !opened.ok()) return opened;
  struct stat info;
  if (Status found = StatFile(parent.get(), name, relative, info); !found.ok()) return found;
  const mode_t mode = change(info.st_mode & 07777);
  if (mode == (info.st_mode & 07777)) return Status::Ok();
  // The name may have become a link since the look: the change then fails
  // rather than reach what the link points to.
  if (fchmodat(parent.get(), name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == EOPNOTSUPP ? LinkRefused(relative) : PosixError(relative, errno);
  }
  return Status::Ok();
}

// A name of our own for a copy in the making, beside the file it becomes.
std::string CopyName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return "." + name + ".copy-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

Status CopyBytes(int from, int to, const std::string& relative) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return PosixError(relative, errno);
    if (got == 0) return Status::Ok();
    if (int error = WriteAll(to, buffer, static_cast<size_t>(got)); error != 0) {
      return PosixError(relative, error);
    }
  }
}

// Opens the regular file `relative` below `folder` for reading, without
// following a link at its name or out of the folder; `info` gets its status.
Status OpenRegularFileBeneath(const std::string& folder, const std::string& relative,
                              UniqueFd& file, struct stat& info) {
  UniqueFd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return PosixError(folder, errno);
  file.Reset(OpenBeneath(root.get(), relative, O_RDONLY | O_NOFOLLOW));
  if (!file.valid()) return OpenFailure(relative, errno);
  if (fstat(file.get(), &info) != 0) return PosixError(relative, errno);
  if (!S_ISREG(info.st_mode)) {
    return Status::Error(StatusCode::kAccessDenied, relative + ": not a file");
  }
  return Status::Ok();
}

}  // namespace

Status SetFileAttributesBeneath(const std::string& folder, const std::string& relative,
                                uint32_t attributes) {
  return ChangeModeBeneath(folder, relative, [attributes](mode_t mode) -> mode_t {
    if (attributes & kFileAttributeReadOnly) return mode & ~(S_IWUSR | S_IWGRP | S_IWOTH);
    return mode | S_IWUSR;
  });
}

Status MakeRunnableBeneath(const std::string& folder, const std::string& relative) {
  return ChangeModeBeneath(folder, relative, [](mode_t mode) -> mode_t {
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    return mode;
  });
}

Status CopyFileBeneath(const std::string& folder, const std::string& from, const std::string& to) {
  UniqueFd source;
  struct stat source_info;
  if (Status opened = OpenRegularFileBeneath(folder, from, source, source_info); !opened.ok()) {
    return opened;
  }

  UniqueFd parent;
  std::string name;
  if (Status opened = OpenParent(folder, to, parent, name); !opened.ok()) return opened;
  struct stat target_info;
  if (fstatat(parent.get(), name.c_str(), &target_info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(target_info.st_mode)) {
      return Status::Error(StatusCode::kAccessDenied, to + ": a folder");
    }
    if (S_ISREG(target_info.st_mode) && (target_info.st_mode & S_IWUSR) == 0) {
      return Status::Error(StatusCode::kAccessDenied, to + ": read-only");
    }
  }

  const std::string copy_name = CopyName(name);
  UniqueFd copy(openat(parent.get(), copy_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) return PosixError(to, errno);
  Status copied = CopyBytes(source.get(), copy.get(), to);
  if (copied.ok() && fchmod(copy.get(), source_info.st_mode & 07777) != 0) {
    copied = PosixError(to, errno);
  }
  if (copied.ok() && fsync(copy.get()) != 0) copied = PosixError(to, errno);
  if (copied.ok() && close(copy.Release()) != 0) copied = PosixError(to, errno);
  if (copied.ok() && renameat(parent.get(), copy_name.c_str(), parent.get(), name.c_str()) != 0) {
    copied = PosixError(to, errno);
  }
  if (!copied.ok()) {
    // The copy is ours and unfinished; nothing else may need it.
    unlinkat(parent.get(), copy_name.c_str(), 0);
    return copied;
  }
  // The new name is made durable with the folder; the copy itself already is.
  fsync(parent.get());
  return Status::Ok();
}

Status DeleteFileBeneath(const std::string& folder, const std::string& relative) {
  UniqueFd parent;
  std::string name;
  if (Status opened = OpenParent(folder, relative, parent, name); !opened.ok()) return opened;
  if (unlinkat(parent.get(), name.c_str(), 0) != 0) return PosixError(relative, errno);
  return Status::Ok();
}

PinnedFile::~PinnedFile() {
  if (fd_ >= 0) close(fd_);
}

Status PinnedFile::Open(const std::string& folder, const std::string& relative) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
  UniqueFd file;
  struct stat info;
  if (Status opened = OpenRegularFileBeneath(folder, relative, file, info); !opened.ok()) {
    return opened;
  }
  fd_ = file.Release();
  // The descriptor's own entry: opening it reaches the open file itself,
  // not whatever now has its name.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  return Status::Ok();
}

}  // namespace ravelin
