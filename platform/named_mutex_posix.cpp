#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/named_mutex.h"

namespace ravelin {
namespace {

// A mutex is a lock file in the user's runtime folder held with flock. The
// lock belongs to the open file, so a second handle in this process competes
// exactly like another process, and the lock goes when the process ends.
class FlockMutex : public NamedMutex {
 public:
  FlockMutex(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FlockMutex() override { close(fd_); }

  bool Release() override {
    if (!owned_) return false;
    if (flock(fd_, LOCK_UN) != 0) return false;
    owned_ = false;
    return true;
  }
  bool owned() const override { return owned_; }

 private:
  int fd_;
  bool owned_;
};

// $XDG_RUNTIME_DIR when set, else a private folder under /tmp that must be
// ours and closed to others, so that nobody else can hold our names.
Status LockFolder(std::string& folder) {
  if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    folder = runtime;
    return Status::Ok();
  }
  folder = "/tmp/ravelin-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return PosixError(folder, errno);
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) return PosixError(folder, errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    return Status::Error(StatusCode::kAccessDenied, folder + ": not a private folder of this user");
  }
  return Status::Ok();
}

std::string LockFileName(std::string_view name) {
  std::string file = "ravelin-mutex-";
  for (char c : name) file += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  return file + ".lock";
}

}  // namespace

MutexCreation CreateNamedMutex(std::string_view name) {
  MutexCreation creation;
  std::string folder;
  creation.status = LockFolder(folder);
  if (!creation.status.ok()) return creation;
  std::string path = folder + "/" + LockFileName(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    creation.status = PosixError(path, errno);
    return creation;
  }
  bool owned = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!owned && errno != EWOULDBLOCK) {
    creation.status = PosixError(path, errno);
    close(fd);
    return creation;
  }
  creation.already_existed = !owned;
  creation.handle = std::make_unique<FlockMutex>(fd, owned);
  return creation;
}

}  // namespace ravelin
