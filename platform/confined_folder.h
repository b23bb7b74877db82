#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ravelin {

// An open file or folder descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens `relative` ("/" between components; "" is `root` itself) below the
// folder `root` so that no step of the way leaves it: a symbolic link is
// followed only while it stays below `root`, and ".." never climbs above it.
// Uses openat2 with RESOLVE_BENEATH; where the kernel has none, it walks the
// components with O_NOFOLLOW, and then refuses every link. Returns the
// descriptor, or -1 with errno set; EXDEV when the way leaves the folder.
int OpenBeneath(int root, std::string_view relative, int flags, mode_t mode = 0);

// Makes OpenBeneath walk the components itself, as on a kernel without
// openat2, for tests of that way.
void UseComponentWalkForTesting(bool on);

// Writes all `size` bytes at `data` to `fd`; 0, or the errno of the failure
// (EIO when the system wrote nothing without saying why).
int WriteAll(int fd, const void* data, size_t size);

// Lower-cases ASCII letters: names are matched that way, as on the game's
// platform.
std::string FoldCase(std::string_view text);

// The names in one folder, read once, found by their exact spelling or else
// whatever their letter case.
class FolderIndex {
 public:
  struct Entry {
    std::string name;        // as stored on disk
    unsigned char type = 0;  // DT_REG, DT_DIR, DT_LNK, ...; DT_UNKNOWN when not known
  };

  // Reads the folder open at `folder` (the descriptor stays the caller's),
  // leaving out the names for which `leave_out` (when given) is true; it is
  // called with each name and its type as the listing gives it. False with
  // errno set when it cannot be read.
  [[nodiscard]] bool Read(
      int folder,
      const std::function<bool(std::string_view name, unsigned char type)>& leave_out = {});
  // The entry spelt `name` exactly, or else the first one whose name differs
  // only in letter case; null when there is none.
  const Entry* Find(std::string_view name) const;
  // Records a name the run is about to create, so that other names find it.
  void Add(const std::string& name, unsigned char type);

 private:
  std::unordered_map<std::string, Entry> exact_;
  std::unordered_map<std::string, std::string> folded_;  // folded name -> exact name
};

}  // namespace ravelin
