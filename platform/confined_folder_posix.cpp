#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/confined_folder.h"

namespace ravelin {
namespace {

std::atomic<bool> component_walk_only{false};
// Tries of openat2 before the component walk takes over.
constexpr int kOpenAttempts = 4;

// The component-wise way: every step is one openat that follows no link.
int WalkBeneath(int root, std::string_view relative, int flags, mode_t mode) {
  int current = dup(root);
  if (current < 0) return -1;
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string component(relative.substr(start, last ? std::string_view::npos : slash - start));
    if (component.empty() || component == "." || component == "..") {
      close(current);
      errno = EXDEV;
      return -1;
    }
    int next =
        last ? openat(current, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
             : openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    struct stat info;
    // A link may lead anywhere; without the kernel's help none is followed.
    bool link = next < 0 && (error == ELOOP || error == ENOTDIR) &&
                fstatat(current, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode);
    close(current);
    if (next < 0) {
      errno = link ? EXDEV : error;
      return -1;
    }
    if (last) return next;
    current = next;
    start = slash + 1;
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenBeneath(int root, std::string_view relative, int flags, mode_t mode) {
  if (relative.empty()) return openat(root, ".", flags | O_CLOEXEC, mode);
  if (!component_walk_only) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string path(relative);
    // The kernel answers EAGAIN when a rename elsewhere in the folder raced
    // with the lookup: worth a few more tries.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != EAGAIN) break;
    }
    // A kernel without openat2 answers ENOSYS, a sandbox that filters
    // unknown calls EPERM; the walk gives the same answer for a file that
    // may truly not be opened.
    if (errno != ENOSYS && errno != EPERM && errno != EAGAIN) return -1;
  }
  return WalkBeneath(root, relative, flags, mode);
}

int WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  while (written < size) {
    ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<size_t>(n);
  }
  return 0;
}

void UseComponentWalkForTesting(bool on) { component_walk_only = on; }

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool FolderIndex::Read(
    int folder, const std::function<bool(std::string_view name, unsigned char type)>& leave_out) {
  int fd = dup(folder);
  if (fd < 0) return false;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return false;
  }
  rewinddir(listing);
  for (;;) {
    // Set afresh for each entry: `leave_out` may leave errno set.
    errno = 0;
    dirent* entry = readdir(listing);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (leave_out && leave_out(name, entry->d_type)) continue;
    Add(std::string(name), entry->d_type);
  }
  int error = errno;
  closedir(listing);
  errno = error;
  return error == 0;
}

const FolderIndex::Entry* FolderIndex::Find(std::string_view name) const {
  std::string key(name);
  if (auto exact = exact_.find(key); exact != exact_.end()) return &exact->second;
  auto folded = folded_.find(FoldCase(name));
  if (folded == folded_.end()) return nullptr;
  return &exact_.at(folded->second);
}

void FolderIndex::Add(const std::string& name, unsigned char type) {
  exact_[name] = Entry{name, type};
  // Of several spellings, the first in name order is found, as the platform's
  // own lookup finds it.
  auto [slot, added] = folded_.try_emplace(FoldCase(name), name);
  if (!added && name < slot->second) slot->second = name;
}

}  // namespace ravelin
