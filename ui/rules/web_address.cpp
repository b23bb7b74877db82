/*
 * Returns the logo pages' addresses as strings, from macros fixed at compile time.
 */
#include "ui/rules/web_address.h"

namespace ravelin {

std::string MakerGamePageAddress() { return RAVELIN_MAKER_GAME_PAGE_ADDRESS; }
std::string PublisherPageAddress() { return RAVELIN_PUBLISHER_PAGE_ADDRESS; }

}  // namespace ravelin
