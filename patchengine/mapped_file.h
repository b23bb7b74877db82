#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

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
  // Maps the open file `fd` for reading and owns it from then on, even on
  // failure; `name` names it in errors, which carry `number`.
  static MaybeError AdoptForReading(int fd, const std::string& name, PatchErrorNumber number,
                                    MappedFile& out);
  // Creates `name` in the folder open at `folder` (it must not exist) with
  // permissions `mode`, `size` bytes long, and maps it for writing. No disk
  // space is taken yet: the writer reserves it with Reserve before it writes
  // through the mapping. `display` names the file in errors.
  static MaybeError CreateForWriting(int folder, const std::string& name,
                                     const std::string& display, uint64_t size, mode_t mode,
                                     MappedFile& out);

  // Makes sure the first `end` bytes (at most the size) have their space on
  // disk, so that writing them through the mapping cannot run out of it.
  MaybeError Reserve(uint64_t end);
  uint64_t reserved() const { return reserved_; }

  const uint8_t* data() const { return data_; }
  uint8_t* mutable_data() const { return data_; }
  uint64_t size() const { return size_; }
  // The open file behind the mapping; -1 when there is none.
  int descriptor() const { return fd_; }

  // Gives back the memory behind [offset, offset + length); the bytes stay
  // readable (and written bytes stay written) and come back when touched.
  void Release(uint64_t offset, uint64_t length) const;
  // Starts writing [offset, offset + length) to disk without waiting, so
  // that making the file durable later has less to wait for.
  void StartWriteback(uint64_t offset, uint64_t length) const;

 private:
  void Close();

  int fd_ = -1;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t reserved_ = 0;
  std::string path_;
};

// The check value (XXH3-64) of `size` bytes.
uint64_t CheckValueOf(const void* data, size_t size);

// The check value of the file at `path`, read through a mapping whose pages
// are given back as it goes; failures carry `number`.
MaybeError CheckFile(const std::string& path, PatchErrorNumber number, uint64_t& check);
// The same for the open file `fd`, which stays the caller's; `name` names it
// in errors.
MaybeError CheckDescriptor(int fd, const std::string& name, PatchErrorNumber number,
                           uint64_t& check);

}  // namespace ravelin::patchengine
