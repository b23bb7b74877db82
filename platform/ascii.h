#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace ravelin {

// Letter case as the game's platform folds it in names and settings: ASCII
// letters only, so that bytes of other code pages never change.
inline char FoldAsciiCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  return true;
}

// The number at the start of `text`, read as C's atoi reads it: white space
// (' ', '\t' to '\r') is skipped, then an optional sign and the decimal
// digits up to the first other character; no digits read as 0. A magnitude
// beyond the 64-bit range is held at the largest one (the result is then
// that number or its negative) instead of being left undefined.
inline int64_t LeadingDecimalNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  int64_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (number > (kLargest - digit) / 10) {
      number = kLargest;
      break;
    }
    number = number * 10 + digit;
  }
  return negative ? -number : number;
}

}  // namespace ravelin
