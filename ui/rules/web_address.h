#pragma once

#include <string>

#include "platform/shell_open.h"

namespace ravelin {

// Whether an address is one the window may hand to the system's browser is
// IsWebAddress (platform/shell_open.h): a link, a hot-spot or a web page
// button opens nothing else.

// The addresses behind the window's two logos, built into the updater: the
// game's page on the maker's site and the publisher's page of the game.
std::string MakerGamePageAddress();
std::string PublisherPageAddress();

}  // namespace ravelin
