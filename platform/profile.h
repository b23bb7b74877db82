#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// The private-profile (INI) files of the game: "[Section]" lines followed by
// "key=value" lines. Section and key names are matched without regard to
// ASCII letter case; spaces around names and values do not count, and a value
// in matching quotes loses them. `path` is a host path.

// The value of `key` in `section`, or `fallback` when the file, the section
// or the key is missing. Like a fixed buffer of `buffer_size` bytes, the text
// keeps at most `buffer_size` - 1 bytes.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t buffer_size);

// Sets `key` in `section` to `value`, creating the file, the section and the
// key as needed. Every other byte of the file stays as it was; the file is
// replaced in one rename, so a crash leaves either the old or the new file.
Status WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value);

}  // namespace ravelin
