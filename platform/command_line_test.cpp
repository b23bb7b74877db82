/*
 * Checks the text MakeCommandLine builds from lists of words, and that argument zero comes through
 * unchanged.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace ravelin {
namespace {

TEST(CommandLineTest, ArgumentTextJoinsTheWordsAfterArgumentZero) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"-auto"}, "-auto"},
      {{"success", "-internal"}, "success -internal"},
      {{"C:\\My Games", "-launch"}, "\"C:\\My Games\" -launch"},
      {{"", "x"}, "\"\" x"},
  };
  // The quotes in the expected texts belong to the result: only the word with a space and the
  // empty word get them.
  for (const Case& c : cases) {
    CommandLine line = MakeCommandLine("/games/tarsis/ravelin.exe", c.arguments);
    EXPECT_EQ(line.argument_text, c.text);
    EXPECT_EQ(line.argument_zero, "/games/tarsis/ravelin.exe");
  }
  EXPECT_EQ(MakeCommandLine("-internal", {}).argument_zero, "-internal");
}

}  // namespace
}  // namespace ravelin
