// libFuzzer target for the FTP listing reader. The input's first line is the
// name looked for, the rest a listing. Whatever the input, the reader ends;
// and an entry for the name added at the end of the listing, in either of
// the forms servers write, is found, unless an earlier entry was: the first
// one counts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ftp_listing.h"

namespace {

using namespace ravelin;

void Require(bool condition) {
  if (!condition) std::abort();
}

// A name an entry can carry: one line, not starting with a blank, no folder.
bool ListableName(std::string_view name) {
  return !name.empty() && name.front() != ' ' && name.find_first_of("\r\n/") == name.npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end_of_name = input.find('\n');
  std::string_view name = input.substr(0, end_of_name);
  std::string_view listing = end_of_name == input.npos ? "" : input.substr(end_of_name + 1);

  uint64_t earlier_size = 0;
  const bool earlier = FindFileInListing(listing, name, earlier_size);
  if (!ListableName(name)) return 0;

  const uint64_t added_size = size * 7919;
  const std::string added[] = {
      "-rw-r--r--   1 owner group " + std::to_string(added_size) + " Dec 16 12:00 " +
          std::string(name),
      "-rw-r--r-- 1 owner " + std::to_string(added_size) + " Jan  2  2025 " + std::string(name),
      "12-16-26  12:00PM  " + std::to_string(added_size) + " " + std::string(name),
  };
  for (const std::string& line : added) {
    uint64_t found_size = 0;
    Require(FindFileInListing(std::string(listing) + "\r\n" + line + "\r\n", name, found_size));
    Require(found_size == (earlier ? earlier_size : added_size));
  }
  return 0;
}
