#include "ui/rules/web_address.h"

#include <cctype>

namespace ravelin {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(std::string_view url) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (StartsWithNoCase(url, scheme) && url.size() > scheme.size()) return true;
  }
  return false;
}

std::string MakerGamePageAddress() { return RAVELIN_MAKER_GAME_PAGE_ADDRESS; }
std::string PublisherPageAddress() { return RAVELIN_PUBLISHER_PAGE_ADDRESS; }

}  // namespace ravelin
