#include "patchengine/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ravelin::patchengine {
namespace {

constexpr uint64_t kHashChunk = 4 << 20;

uint64_t PageSize() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

MappedFile::~MappedFile() { Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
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
}

MaybeError MappedFile::OpenForReading(const std::string& path, PatchErrorNumber number,
                                      MappedFile& out) {
  MappedFile file;
  file.path_ = path;
  file.fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd_ < 0) return SystemError(number, path, errno);
  struct stat info;
  if (fstat(file.fd_, &info) != 0) return SystemError(number, path, errno);
  if (!S_ISREG(info.st_mode)) return SystemError(number, path, EISDIR);
  file.size_ = static_cast<uint64_t>(info.st_size);
  if (file.size_ > 0) {
    void* data = mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, file.fd_, 0);
    if (data == MAP_FAILED) return SystemError(number, path, errno);
    file.data_ = static_cast<uint8_t*>(data);
  }
  out = std::move(file);
  return std::nullopt;
}

MaybeError MappedFile::CreateForWriting(const std::string& path, uint64_t size, mode_t mode,
                                        MappedFile& out) {
  MappedFile file;
  file.path_ = path;
  file.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (file.fd_ < 0) return SystemError(PatchErrorNumber::kCannotOpenNewFile, path, errno);
  file.size_ = size;
  if (size > 0) {
    if (int error = posix_fallocate(file.fd_, 0, static_cast<off_t>(size))) {
      return SystemError(PatchErrorNumber::kWriteFailure, path, error);
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd_, 0);
    if (data == MAP_FAILED) return SystemError(PatchErrorNumber::kWriteFailure, path, errno);
    file.data_ = static_cast<uint8_t*>(data);
  }
  out = std::move(file);
  return std::nullopt;
}

void MappedFile::Release(uint64_t offset, uint64_t length) const {
  uint64_t begin = offset / PageSize() * PageSize();
  uint64_t end = std::min(size_, offset + length);
  if (!data_ || end <= begin) return;
  madvise(data_ + begin, end - begin, MADV_DONTNEED);
}

MaybeError MappedFile::Sync() const {
  if (fd_ >= 0 && fdatasync(fd_) != 0) {
    return SystemError(PatchErrorNumber::kWriteFailure, path_, errno);
  }
  return std::nullopt;
}

BackgroundHasher::BackgroundHasher(const MappedFile& file, uint64_t available)
    : file_(file), available_(available), thread_([this] { Run(); }) {}

BackgroundHasher::~BackgroundHasher() { Stop(); }

void BackgroundHasher::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundHasher::MoreAvailable(uint64_t available) {
  {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  changed_.notify_all();
}

Md5Digest BackgroundHasher::Finish() {
  MoreAvailable(file_.size());
  if (thread_.joinable()) thread_.join();
  return md5_.Finish();
}

void BackgroundHasher::Run() {
  uint64_t hashed = 0;
  while (hashed < file_.size()) {
    uint64_t end;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || available_ > hashed; });
      if (available_ <= hashed) return;
      end = std::min(available_, hashed + kHashChunk);
    }
    md5_.Update(file_.data() + hashed, end - hashed);
    file_.Release(hashed, end - hashed);
    hashed = end;
  }
}

MaybeError HashFile(const std::string& path, PatchErrorNumber number, Md5Digest& digest) {
  MappedFile file;
  if (MaybeError error = MappedFile::OpenForReading(path, number, file)) return error;
  Md5 md5;
  for (uint64_t offset = 0; offset < file.size(); offset += kHashChunk) {
    uint64_t length = std::min(kHashChunk, file.size() - offset);
    md5.Update(file.data() + offset, length);
    file.Release(offset, length);
  }
  digest = md5.Finish();
  return std::nullopt;
}

}  // namespace ravelin::patchengine
