#pragma once

#include <string>

#include "platform/process.h"
#include "platform/status.h"

namespace ravelin {

// True for an address the updater hands to the system to open: one that
// starts with "http://" or "https://" (the scheme in any case) and names
// something after it. Any other address (a file, a program, another
// scheme) is never opened.
bool IsWebAddress(const std::string& address);

// The shell's "open" for a web page: starts the desktop's opener
// (xdg-open, found in the search path) detached with `address`, through
// `starter`, and does not wait for it. A failure when `address` is not a
// web address (kAccessDenied, nothing started) or the opener is missing
// (kNotFound). Any thread.
Status OpenWebAddress(const std::string& address, ProgramStarter& starter = SystemProgramStarter());

}  // namespace ravelin
