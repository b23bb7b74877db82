/*
 * Maps whole files into memory and computes check values of files and buffers. A file for reading
 * is opened or adopted, examined and mapped; one for writing is created at its full size, and its
 * writer then calls Reserve ahead of its writes and can use StartWriteback and Release behind
 * them. Each mapping is built in a local object and moved out on success, so an early return
 * closes what was opened.
 */
#include "patchengine/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace ravelin::patchengine {
namespace {

// The most a file's check value is computed from at a time.
constexpr uint64_t kCheckChunk = 1 << 20;

uint64_t PageSize() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

MappedFile::~MappedFile() { Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

// Close frees what this object held, and the exchanges leave `other` without descriptor or
// mapping, so its destructor frees nothing. The move constructor comes through here too, where the
// members' initial values make Close do nothing.
MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

void MappedFile::Close() {
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
  reserved_ = 0;
}

MaybeError MappedFile::OpenForReading(const std::string& path, PatchErrorNumber number,
                                      MappedFile& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(number, path, errno);
  return AdoptForReading(fd, path, number, out);
}

MaybeError MappedFile::AdoptForReading(int fd, const std::string& name, PatchErrorNumber number,
                                       MappedFile& out) {
  // The local object owns `fd` once it is stored, so each failing return below closes it.
  MappedFile file;
  file.path_ = name;
  file.fd_ = fd;
  struct stat info;
  if (fstat(file.fd_, &info) != 0) return SystemError(number, name, errno);
  if (!S_ISREG(info.st_mode)) return SystemError(number, name, EISDIR);
  file.size_ = static_cast<uint64_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file succeeds with a null data pointer.
  if (file.size_ > 0) {
    void* data = mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, file.fd_, 0);
    if (data == MAP_FAILED) return SystemError(number, name, errno);
    file.data_ = static_cast<uint8_t*>(data);
  }
  out = std::move(file);
  return std::nullopt;
}

MaybeError MappedFile::CreateForWriting(int folder, const std::string& name,
                                        const std::string& display, uint64_t size, mode_t mode,
                                        MappedFile& out) {
  MappedFile file;
  file.path_ = display;
  file.fd_ = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (file.fd_ < 0) return SystemError(PatchErrorNumber::kCannotOpenNewFile, display, errno);
  file.size_ = size;
  if (size > 0) {
    // The length must be set before the mapping is written: touching a page past the end of the
    // file raises SIGBUS.
    if (ftruncate(file.fd_, static_cast<off_t>(size)) != 0) {
      return SystemError(PatchErrorNumber::kWriteFailure, display, errno);
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd_, 0);
    if (data == MAP_FAILED) return SystemError(PatchErrorNumber::kWriteFailure, display, errno);
    file.data_ = static_cast<uint8_t*>(data);
  }
  out = std::move(file);
  return std::nullopt;
}

MaybeError MappedFile::Reserve(uint64_t end) {
  // Cut to the size because posix_fallocate would otherwise lengthen the file. Only the part
  // beyond `reserved_` is requested: with 1 MiB reserved, an `end` of 3 MiB allocates 2 MiB at
  // offset 1 MiB.
  end = std::min(end, size_);
  if (end <= reserved_) return std::nullopt;
  if (int error = posix_fallocate(fd_, static_cast<off_t>(reserved_),
                                  static_cast<off_t>(end - reserved_))) {
    return SystemError(PatchErrorNumber::kWriteFailure, path_, error);
  }
  reserved_ = end;
  return std::nullopt;
}

void MappedFile::Release(uint64_t offset, uint64_t length) const {
  // madvise needs a page-aligned start, so it is rounded down: with 4096-byte pages, offset 5000
  // and length 3000 give 4096 to 8000, and the kernel rounds the end up to 8192. Neighbouring
  // bytes dropped this way come back from the file when touched.
  uint64_t begin = offset / PageSize() * PageSize();
  uint64_t end = std::min(size_, offset + length);
  if (!data_ || end <= begin) return;
  madvise(data_ + begin, end - begin, MADV_DONTNEED);
}

void MappedFile::StartWriteback(uint64_t offset, uint64_t length) const {
  // sync_file_range takes a length of zero to mean everything up to the end of the file, so that
  // case is kept out. The result is ignored because this is only a head start.
  if (fd_ >= 0 && length > 0) {
    sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
  }
}

uint64_t CheckValueOf(const void* data, size_t size) { return XXH3_64bits(data, size); }

MaybeError CheckFile(const std::string& path, PatchErrorNumber number, uint64_t& check) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(number, path, errno);
  MaybeError error = CheckDescriptor(fd, path, number, check);
  close(fd);
  return error;
}

MaybeError CheckDescriptor(int fd, const std::string& name, PatchErrorNumber number,
                           uint64_t& check) {
  // Read through one buffer rather than a mapping: each byte is looked at
  // once, and mapping pages costs more than copying them; a file that
  // shrinks meanwhile ends the reading instead of faulting.
  struct stat info;
  if (fstat(fd, &info) != 0) return SystemError(number, name, errno);
  // The size only picks the buffer: 300 bytes get 300, 5 MiB gets 1 MiB. The minimum of 1 keeps a
  // pread of zero bytes from passing for the end of the file.
  uint64_t buffer_size = std::clamp<uint64_t>(static_cast<uint64_t>(info.st_size), 1, kCheckChunk);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size]);
  if (!buffer) return PatchError{PatchErrorNumber::kInsufficientMemory, name};
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (uint64_t offset = 0;;) {
    // A short read is fine, since `offset` advances by what arrived, and an interrupted one is
    // repeated at the same offset. Only a return of 0 ends the loop.
    ssize_t got = pread(fd, buffer.get(), buffer_size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError(number, name, errno);
    if (got == 0) break;
    XXH3_64bits_update(&state, buffer.get(), static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
  }
  check = XXH3_64bits_digest(&state);
  return std::nullopt;
}

}  // namespace ravelin::patchengine
