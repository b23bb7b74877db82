/*
 * Mounts a size-limited tmpfs over a folder and unmounts it with the object.
 */
#include "tests/support/tiny_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/private_network.h"

namespace ravelin::test_support {

// path_ reads own_folder_, which must therefore be declared first.
TinyDisk::TinyDisk(uint64_t kib) : own_folder_(std::in_place), path_(own_folder_->path()) {
  Mount(kib);
}

TinyDisk::TinyDisk(std::string folder, uint64_t kib) : path_(std::move(folder)) { Mount(kib); }

void TinyDisk::Mount(uint64_t kib) {
  if (!InPrivateNetwork()) throw std::logic_error("TinyDisk outside the private namespaces");
  std::string options = "size=" + std::to_string(kib) + "k";
  if (mount("ravelin-tiny-disk", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    throw std::runtime_error("cannot mount a tmpfs on " + path_ + ": " + std::strerror(errno));
  }
}

// Runs before own_folder_ is destroyed, so the folder is uncovered when it is removed. MNT_DETACH
// succeeds even while files on the disk are open.
TinyDisk::~TinyDisk() { umount2(path_.c_str(), MNT_DETACH); }

}  // namespace ravelin::test_support
