/*
 * Reads and writes files through system calls, so that each failure still has its errno for the
 * message. Both functions loop, because one call may move fewer bytes than asked, and repeat a
 * call that a signal interrupted.
 */
#include "tests/support/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace ravelin::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("read", path, errno);
  std::string contents;
  char buffer[65536];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, since close may change errno.
      int error = errno;
      close(fd);
      Fail("read", path, error);
    }
    if (count == 0) break;
    contents.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return contents;
}

void WriteWholeFile(const std::string& path, std::string_view contents) {
  std::filesystem::path file(path);
  // A bare name such as "a.txt" has no parent folder to make.
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) Fail("make the folder of", path, error.value());
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("write", path, errno);
  // If 6 of 10 bytes were written, the next round writes the last 4. Empty contents skip the loop,
  // and O_TRUNC has already emptied the file.
  while (!contents.empty()) {
    ssize_t count = write(fd, contents.data(), contents.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int error = errno;
      close(fd);
      Fail("write", path, error);
    }
    contents.remove_prefix(static_cast<size_t>(count));
  }
  // Some file systems report a failed write only at close.
  if (close(fd) != 0) Fail("write", path, errno);
}

}  // namespace ravelin::test_support
