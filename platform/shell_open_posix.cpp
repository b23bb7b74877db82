#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/ascii.h"
#include "platform/shell_open.h"

namespace ravelin {
namespace {

// The first executable file called `name` in the folders of PATH; empty when
// there is none.
std::string FindInSearchPath(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  std::string_view folders = search_path ? search_path : "";
  while (!folders.empty()) {
    size_t end = folders.find(':');
    std::string folder(folders.substr(0, end));
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    if (folder.empty()) continue;  // the current folder is the game's: never searched
    std::string candidate = folder + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

bool IsWebAddress(const std::string& address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.size() > scheme.size() &&
        EqualsIgnoringAsciiCase(std::string_view(address).substr(0, scheme.size()), scheme))
      return true;
  }
  return false;
}

Status OpenWebAddress(const std::string& address, ProgramStarter& starter) {
  if (!IsWebAddress(address))
    return Status::Error(StatusCode::kAccessDenied, address + ": not a web address");
  std::string opener = FindInSearchPath("xdg-open");
  if (opener.empty()) return Status::Error(StatusCode::kNotFound, "xdg-open: not found");
  return starter.Start(StartMode::kDetached, opener, {"xdg-open", address}, "");
}

}  // namespace ravelin
