#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// Whether `url` is a web address the window may hand to the system's
// browser: "http://" or "https://" (the scheme in any case) followed by
// something. A link, a hot-spot or a web page button opens nothing else.
bool IsWebAddress(std::string_view url);

// The addresses behind the window's two logos, built into the updater: the
// game's page on the maker's site and the publisher's page of the game.
std::string MakerGamePageAddress();
std::string PublisherPageAddress();

}  // namespace ravelin
