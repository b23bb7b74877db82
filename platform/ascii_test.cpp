/*
 * Runs LeadingDecimalNumber over a table of texts and expected numbers, and prints the text of a
 * case that fails.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <limits>

namespace ravelin {
namespace {

TEST(AsciiTest, LeadingDecimalNumberReadsAsAtoiDoes) {
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string_view text;
    int64_t number;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"0010", 10},
      {" \t\n\v\f\r42", 42},
      {"+5", 5},
      {"-7x", -7},
      {"1.03", 1},
      {"12abc", 12},
      {"- 5", 0},
      {"+-5", 0},
      {"2147483648", 2147483648},
      {"9223372036854775807", kLargest},
      // Beyond the range: held at the largest magnitude.
      {"9223372036854775808", kLargest},
      {"99999999999999999999999", kLargest},
      {"-99999999999999999999999", -kLargest},
  };
  // In "- 5" the sign is taken, then the space ends the number before a digit is read, leaving 0;
  // "+-5" stops at its second sign likewise.
  for (const Case& c : cases) EXPECT_EQ(LeadingDecimalNumber(c.text), c.number) << c.text;
}

}  // namespace
}  // namespace ravelin
