/*
 * Finds the desktop's opener by walking the search path folder by folder, and starts it through
 * the caller's starter once the target has passed the check for empty text and options.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/shell_open.h"

namespace ravelin {

std::string FindShellOpener(const std::string& search_path) {
  size_t start = 0;
  // The comparison includes the size so that an empty last folder is visited too. For "/a:/b", of
  // size 5, start is 0, then 3, then 6, which ends the loop.
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::string folder = search_path.substr(start, end - start);
    // The game folder is the current one: nothing in it is taken for the
    // desktop's opener.
    if (!folder.empty() && folder.front() == '/') {
      const std::string path = folder + "/xdg-open";
      if (access(path.c_str(), X_OK) == 0) return path;
    }
    start = end + 1;
  }
  return "";
}

Status ShellOpen(ProgramStarter& starter, const std::string& target) {
  if (target.empty() || target.front() == '-') {
    return Status::Error(StatusCode::kAccessDenied, "Refused to open \"" + target + "\"");
  }
  const char* search_path = std::getenv("PATH");
  const std::string opener = FindShellOpener(search_path == nullptr ? "" : search_path);
  if (opener.empty()) return Status::Error(StatusCode::kNotFound, "xdg-open: not found");
  // The name goes first as argument zero.
  return starter.Start(StartMode::kDetached, opener, {"xdg-open", target}, "");
}

}  // namespace ravelin
