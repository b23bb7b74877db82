/*
 * Binds a folder onto itself and then remounts that bind read-only, leaving the underlying file
 * system writable elsewhere. The constructor either finishes both steps or undoes the first and
 * throws; the destructor detaches the mount.
 */
#include "tests/support/read_only_mount.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/private_network.h"

namespace ravelin::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ReadOnlyMount::ReadOnlyMount(std::string folder) : folder_(std::move(folder)) {
  if (!InPrivateNetwork()) throw std::logic_error("ReadOnlyMount outside the private namespaces");
  struct statvfs info;
  // Read before mounting, as these flags must be repeated in the remount.
  if (statvfs(folder_.c_str(), &info) != 0) Fail("statvfs " + folder_);
  // Linux ignores MS_RDONLY on the first bind, so read-only takes a second call.
  if (mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0)
    Fail("bind mount of " + folder_);
  // A mount namespace owned by a user namespace may not drop the flags of the
  // mount it copies, so they are kept.
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
  if (info.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (info.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (info.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (info.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (info.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (info.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  if (mount(nullptr, folder_.c_str(), nullptr, flags, nullptr) != 0) {
    // No destructor runs after a throwing constructor, so the bind is removed here. errno is saved
    // because umount2 may overwrite it.
    int error = errno;
    umount2(folder_.c_str(), MNT_DETACH);
    errno = error;
    Fail("read-only remount of " + folder_);
  }
}

// MNT_DETACH takes the mount away even while files in it are still open.
ReadOnlyMount::~ReadOnlyMount() { umount2(folder_.c_str(), MNT_DETACH); }

}  // namespace ravelin::test_support
