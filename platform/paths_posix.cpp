/*
 * Maps paths written with either separator and any letter case to names on disk, lists folders by
 * wildcard, and checks path texts. HostPath works through a path one component at a time, trying
 * the exact name before it searches the folder. FindFiles resolves only the folder part that way
 * and filters the entries with WildcardMatch. IsBareFileName and StaysBelowFolder judge the text
 * alone and never touch the disk. Nothing is cached, so a result reflects the folders as they were
 * during the call.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "platform/ascii.h"
#include "platform/paths.h"

namespace ravelin {
namespace {

// lstat does not follow links, so a link whose target is gone still counts as an exact match.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Calls `visit(name, is_folder)` for every entry of `folder` but "." and "..".
template <typename Visit>
void ForEachEntry(const std::string& folder, Visit visit) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
  // A folder that cannot be opened looks the same to callers as an empty one.
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    // This view points into the directory entry and may be overwritten by the next readdir, so a
    // visitor must copy a name it wants to keep.
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems do not report a type, and a link reports only that it is one. stat follows
    // the link, so a link to a folder counts as a folder and a broken link does not.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info;
      std::string full = (folder.empty() ? std::string() : folder + "/") + std::string(name);
      is_folder = stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    visit(name, is_folder);
  }
}

// The name of the entry of `folder` that equals `component` ignoring case,
// the first in name order; empty when there is none.
std::string FindNoCase(const std::string& folder, std::string_view component) {
  std::string best;
  ForEachEntry(folder, [&](std::string_view name, bool) {
    // readdir gives no fixed order, so the smallest name in byte order is kept to make the choice
    // repeatable.
    if (EqualsIgnoringAsciiCase(name, component) && (best.empty() || name < best)) best = name;
  });
  return best;
}

// Splits a path into its folder part (without the separator) and last part.
std::pair<std::string, std::string> SplitLast(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return {std::string(), host_path};
  // The root keeps its slash: "/a" gives "/" and "a", while "a/b/c" gives "a/b" and "c".
  if (slash == 0) return {"/", host_path.substr(1)};
  return {host_path.substr(0, slash), host_path.substr(slash + 1)};
}

}  // namespace

std::string HostPath(std::string_view path) {
  std::string result;
  bool absolute = !path.empty() && (path.front() == '/' || path.front() == '\\');
  bool trailing = !path.empty() && (path.back() == '/' || path.back() == '\\');
  if (absolute) result = "/";
  bool still_resolving = true;
  size_t start = 0;
  // The last component sets start to size + 1, which ends the loop. An empty path makes one round
  // with an empty component and stays empty.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    start = end + 1;
    // Skipping empty components collapses doubled separators and passes over a leading one,
    // already kept as "/".
    if (component.empty()) continue;
    std::string base = result;
    if (!result.empty() && result.back() != '/') result += '/';
    std::string candidate = result + std::string(component);
    if (still_resolving && component != "." && component != ".." && !Exists(candidate)) {
      std::string found = FindNoCase(base.empty() ? "." : base, component);
      if (found.empty()) {
        // Later components have no known folder to be searched in, so they are appended unchanged.
        still_resolving = false;
      } else {
        candidate = result + found;
      }
    }
    result = std::move(candidate);
  }
  if (trailing && !result.empty() && result.back() != '/') result += '/';
  return result;
}

bool IsBareFileName(std::string_view name) {
  // The explicit length 3 puts the NUL into the searched set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool StaysBelowFolder(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return false;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    // Whole components are compared, so "a..b" and "..." pass, while "a/../b" is refused although
    // it would end up below the folder.
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  // Greedy matching with one backtrack point for the latest "*".
  size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
  // Take "a*b*c" and "axxbyyc": after "a", the first star is tried as empty, then grows over "xx"
  // until "b" fits. The second star replaces it as the point to return to and grows over "yy"
  // until "c" fits.
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || FoldAsciiCase(pattern[p]) == FoldAsciiCase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so what is left of the pattern had to be stars, which may stand for
  // nothing.
  return p == pattern.size();
}

std::vector<FoundFile> FindFiles(std::string_view pattern_path) {
  std::string as_host(pattern_path);
  std::replace(as_host.begin(), as_host.end(), '\\', '/');
  // Named, not bound: the pattern is captured below, which clang 14 (the
  // fuzz build's compiler) does not allow for a structured binding.
  const auto [folder, pattern_text] = SplitLast(as_host);
  const std::string& pattern = pattern_text;
  // An empty folder part stays empty, which ForEachEntry reads as the current folder. The pattern
  // is left out of HostPath because it names no single entry.
  std::string host_folder = folder.empty() ? std::string() : HostPath(folder);
  std::vector<FoundFile> found;
  ForEachEntry(host_folder, [&](std::string_view name, bool is_folder) {
    if (WildcardMatch(pattern, name)) found.push_back({std::string(name), is_folder});
  });
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace ravelin
