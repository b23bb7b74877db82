#include "platform/ftp_listing.h"

#include <array>
#include <vector>

namespace ravelin {
namespace {

struct Field {
  std::string_view text;
  size_t end;  // where the field ends in the line
};

// The fields of a line separated by blanks, with where each ends, so that a
// name with blanks in it can be taken whole from the rest of the line.
std::vector<Field> SplitFields(std::string_view line) {
  std::vector<Field> fields;
  size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && line[position] == ' ') ++position;
    size_t end = line.find(' ', position);
    if (end == std::string_view::npos) end = line.size();
    if (end > position) fields.push_back({line.substr(position, end - position), end});
    position = end;
  }
  return fields;
}

std::string_view RestAfter(std::string_view line, const Field& field) {
  size_t start = field.end;
  while (start < line.size() && line[start] == ' ') ++start;
  return line.substr(start);
}

bool ReadNumber(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool IsMonth(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::string_view month : kMonths)
    if (text == month) return true;
  return false;
}

bool NameMatches(std::string_view entry, std::string_view name) {
  size_t slash = entry.find_last_of('/');
  return (slash == std::string_view::npos ? entry : entry.substr(slash + 1)) == name;
}

bool SizeFromLine(std::string_view line, std::string_view name, uint64_t& size) {
  std::vector<Field> fields = SplitFields(line);
  if (fields.empty()) return false;
  if (fields[0].text[0] == '-') {
    // The size stands just before the date: month, day, then time or year.
    for (size_t i = 2; i + 3 < fields.size(); ++i) {
      if (IsMonth(fields[i].text) && ReadNumber(fields[i - 1].text, size)) {
        return NameMatches(RestAfter(line, fields[i + 2]), name);
      }
    }
    return false;
  }
  bool dos_date =
      fields[0].text.size() == 8 && fields[0].text[2] == '-' && fields[0].text[5] == '-';
  if (dos_date && fields.size() >= 4 && ReadNumber(fields[2].text, size)) {
    return NameMatches(RestAfter(line, fields[2]), name);
  }
  return false;
}

}  // namespace

bool FindFileInListing(std::string_view listing, std::string_view name, uint64_t& size) {
  if (name.empty()) return false;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    // A server that converts its own CR LF line ends for an ASCII transfer
    // sends CR CR LF: every carriage return at the end goes.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    uint64_t found = 0;
    if (SizeFromLine(line, name, found)) {
      size = found;
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace ravelin
