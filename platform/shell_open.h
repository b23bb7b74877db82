#pragma once

#include <string>

#include "platform/process.h"
#include "platform/status.h"

namespace ravelin {

// The desktop's "open": hands `target` (a web address or the host path of a
// document) to the desktop's opener, xdg-open, which shows it with the
// program the user chose for it. The opener is looked for in the folders of
// the search path (PATH) and started through `starter` in a session of its
// own, with `target` as its one argument; the call does not wait for it.
// What may be opened is the caller's decision; a target that is empty or
// begins with "-" (which the opener would read as an option) is refused.
// Fails with kNotFound when there is no opener, or with the start's failure.
Status ShellOpen(ProgramStarter& starter, const std::string& target);

// The opener's path: the first executable "xdg-open" in the folders of the
// search path `search_path` (folders separated by ":"); folders that are not
// absolute, the current one among them, are passed over. Empty when there is
// none.
std::string FindShellOpener(const std::string& search_path);

}  // namespace ravelin
