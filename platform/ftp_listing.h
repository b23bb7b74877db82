#pragma once

#include <cstdint>
#include <string_view>

namespace ravelin {

// Finds the regular file `name` in the text of an FTP directory listing (the
// answer to LIST) and gives its size. Both forms that servers write are read:
// the Unix one ("-rw-r--r-- 1 owner group 1234 Dec 16 12:00 name", the group
// column may be missing) and the DOS one ("12-16-26  12:00PM  1234 name").
// An entry counts when its name, or the last part of its path, equals `name`
// exactly; folders and links never count. False when no entry does.
[[nodiscard]] bool FindFileInListing(std::string_view listing, std::string_view name,
                                     uint64_t& size);

}  // namespace ravelin
