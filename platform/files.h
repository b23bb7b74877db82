#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// File operations on host paths (see HostPath).

// Appends `bytes` to the file at `path` in one write, creating the file, but
// never its folder, when it is missing. The file is closed again before the
// call returns, so that a crash loses at most what this call was writing.
Status AppendToFile(const std::string& path, std::string_view bytes);

// Makes sure the folder `path` exists, creating it and the missing folders
// above it. Fails when something else is in the way.
Status EnsureFolder(const std::string& path);

// The current folder, without a trailing separator (but "/" itself).
Status CurrentFolder(std::string& folder);

// The whole file. A missing file fails with ENOENT.
Status ReadFileBytes(const std::string& path, std::string& contents);

// Replaces the file at `path` with `contents` in one step: writes a new file
// beside it, flushes it to the disk and renames it over the old one, so that
// readers and a crash see either the old or the new file, never a part.
Status ReplaceFileContents(const std::string& path, std::string_view contents);

// True when something (a file or a folder) exists at `path`.
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);

// Deletes a file; fails when it does not exist.
Status DeleteFile(const std::string& path);

// The full path of the running program's executable.
Status ExecutablePath(std::string& path);

// The bytes that the calling user may still write on the file system that
// holds `folder`.
Status FreeBytesForCaller(const std::string& folder, uint64_t& bytes);

// Clears a file's read-only state: the owner may write it afterwards. Fails
// when the file is missing.
Status MakeFileWritable(const std::string& path);

// A file written from its start, created or truncated by Open. Writes are
// gathered in a buffer of its own, so that callers may hand over small
// blocks; Close writes out the rest and reports any failure of the whole.
// One thread at a time.
class FileWriter {
 public:
  FileWriter();
  ~FileWriter();  // closes without reporting; call Close to see failures
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  Status Open(const std::string& path);
  Status Write(const void* bytes, size_t size);
  Status Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  Status Flush();

  int fd_ = -1;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  size_t buffered_ = 0;
};

}  // namespace ravelin
