#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/files.h"

namespace ravelin {

Status AppendToFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return PosixError(path, errno);
  Status status;
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      status = PosixError(path, written < 0 ? errno : EIO);
      break;
    }
    bytes.remove_prefix(written);
  }
  if (close(fd) != 0 && status.ok()) status = PosixError(path, errno);
  return status;
}

Status EnsureFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return PosixError(part, errno);
    }
    if (slash == std::string::npos) break;
  }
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

}  // namespace ravelin
