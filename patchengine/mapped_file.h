#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "patchengine/md5.h"
#include "patchengine/patch_error.h"

namespace ravelin::patchengine {

// A whole file mapped into memory, unmapped and closed when the object goes.
// Pages are read or written on demand, so a large file costs address space,
// not memory, as long as the user releases what it no longer needs.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  // Maps the existing file `path` for reading; failures carry `number`.
  static MaybeError OpenForReading(const std::string& path, PatchErrorNumber number,
                                   MappedFile& out);
  // Creates `path` (it must not exist) with permissions `mode`, reserves
  // `size` bytes for it on disk, so that writing through the mapping cannot
  // run out of space, and maps it for writing.
  static MaybeError CreateForWriting(const std::string& path, uint64_t size, mode_t mode,
                                     MappedFile& out);

  const uint8_t* data() const { return data_; }
  uint8_t* mutable_data() const { return data_; }
  uint64_t size() const { return size_; }

  // Gives back the memory behind [offset, offset + length); the bytes stay
  // readable (and written bytes stay written) and come back when touched.
  void Release(uint64_t offset, uint64_t length) const;
  // Makes the bytes written so far durable.
  MaybeError Sync() const;

 private:
  void Close();

  int fd_ = -1;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  std::string path_;
};

// Computes the MD5 of a mapped file on a thread of its own while its bytes
// become available (written by a decoder, say), releasing the pages behind
// it. MoreAvailable and Finish are called from one thread.
class BackgroundHasher {
 public:
  BackgroundHasher(const MappedFile& file, uint64_t available);
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // The first `available` bytes of the file are final.
  void MoreAvailable(uint64_t available);
  // Waits until the whole file, which must be available by now, is hashed.
  Md5Digest Finish();

 private:
  void Run();
  void Stop();

  const MappedFile& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t available_;
  bool stopping_ = false;
  Md5 md5_;
  std::thread thread_;
};

// The MD5 of the file at `path`; failures carry `number`.
MaybeError HashFile(const std::string& path, PatchErrorNumber number, Md5Digest& digest);

}  // namespace ravelin::patchengine
