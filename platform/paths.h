#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravelin {

// The updater builds paths the way the game's own platform spells them:
// either separator, any letter case. These functions turn such a path into
// one the host file system understands. Relative paths stay relative to the
// current folder, which is the game's folder while the updater runs.

// Accepts "\" and "/" as separators. Every component that does not exist with
// its exact name is looked up case-insensitively in its folder (ASCII letters;
// the first match in name order wins); a component that matches nothing is
// kept as written, and so are the ones after it. A trailing separator stays.
std::string HostPath(std::string_view path);

// True when `path`, taken below some folder, stays below it by its text: not
// absolute (no leading "/" or "\"), no drive letter ("C:"), no ".."
// component between separators of either kind. Symbolic links are not looked
// at (LiesInsideFolder does that).
bool StaysBelowFolder(std::string_view path);

// True when `name` is one plain file name: not empty, not "." or "..", with
// no separator of either kind and no NUL byte.
bool IsBareFileName(std::string_view name);

// True when `name` matches `pattern`, ignoring ASCII case. "*" stands for any
// run of characters, "?" for one; "*.*" matches every name, as on the
// platform the patterns come from.
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct FoundFile {
  std::string name;  // the entry's name as stored on disk
  bool is_folder = false;

  bool operator==(const FoundFile&) const = default;
};

// Lists the entries of a folder whose names match the last component of
// `pattern_path` ("logs\\RT*", "*.bmp", "xq_pc_english_from103*.zip"),
// ignoring case, in name order. "." and ".." are never listed. A missing
// folder gives an empty list.
std::vector<FoundFile> FindFiles(std::string_view pattern_path);

}  // namespace ravelin
