#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace ravelin::test_support {

// A small file system of its own (a tmpfs of `kib` KiB) for the object's
// lifetime: writing more than fits fails with "No space left on device", and
// its free space is what the size says. Only for programs inside the private
// namespaces (tests/support/private_network.h), where the test may mount;
// throws std::logic_error elsewhere and std::runtime_error, with the
// system's reason, when the mount fails.
class TinyDisk {
 public:
  // Mounted on a fresh temporary folder, removed with the disk.
  explicit TinyDisk(uint64_t kib);
  // Mounted on the existing folder `folder`, which stays, as it was before,
  // when the disk goes.
  TinyDisk(std::string folder, uint64_t kib);
  ~TinyDisk();
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view relative) const { return path_ + "/" + std::string(relative); }

 private:
  void Mount(uint64_t kib);

  std::optional<TempFolder> own_folder_;
  std::string path_;
};

}  // namespace ravelin::test_support
