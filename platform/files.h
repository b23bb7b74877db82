#pragma once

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

}  // namespace ravelin
