#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// The private-profile (INI) files of the game: "[Section]" lines followed by
// "key=value" lines. Section and key names are matched without regard to
// ASCII letter case; spaces around names and values do not count, and a value
// in matching quotes loses them. A UTF-8 byte-order mark at the start of the
// file (a text editor's) is not part of the first line. `path` is a host path.

// The value of `key` in `section`, or `fallback` when the file, the section
// or the key is missing. Like a fixed buffer of `buffer_size` bytes, the text
// keeps at most `buffer_size` - 1 bytes.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t buffer_size);

// Sets `key` in `section` to `value`, creating the file, the section and the
// key as needed. An existing key keeps its spelling in the file ("width=" stays
// "width=" when `key` is "Width"), and so does the section header. Every other
// byte of the file stays as it was, its line ends, blank lines and byte-order
// mark included. The new file is written beside the old one, flushed to the
// disk and renamed over it, and the folder is flushed after the rename, so
// that a crash leaves either the old or the whole new file.
Status WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value);

}  // namespace ravelin
