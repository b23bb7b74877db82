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

}  // namespace ravelin
