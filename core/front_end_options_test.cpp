/*
 * Checks which arguments are taken as options and which are passed on, and that the help text
 * mentions the options and words by name.
 */
#include "core/front_end_options.h"

#include <gtest/gtest.h>

namespace ravelin {
namespace {

TEST(FrontEndOptionsTest, OptionsAreTakenOutAndTheWordsKeptInOrder) {
  SplitArguments split = TakeFrontEndOptions({"--console", "success", "--yes", "-auto", "--debug",
                                              "--force-connection", "--accept-content"});
  EXPECT_TRUE(split.options.console);
  EXPECT_TRUE(split.options.yes);
  EXPECT_TRUE(split.options.debug);
  EXPECT_TRUE(split.options.force_connection);
  EXPECT_TRUE(split.options.accept_content);
  EXPECT_FALSE(split.options.help);
  EXPECT_FALSE(split.options.version);
  // The two words stood between options in the input; they must come out without them and in the
  // same order.
  EXPECT_EQ(split.rest, (std::vector<std::string>{"success", "-auto"}));
}

TEST(FrontEndOptionsTest, OnlyExactOptionsAreTaken) {
  // A capital, an extra letter and a single dash each make a different word, so three arguments
  // stay in `rest` and only "--help" is taken.
  SplitArguments split = TakeFrontEndOptions({"--Console", "--debugx", "-debug", "--help"});
  EXPECT_FALSE(split.options.console);
  EXPECT_FALSE(split.options.debug);
  EXPECT_TRUE(split.options.help);
  EXPECT_EQ(split.rest, (std::vector<std::string>{"--Console", "--debugx", "-debug"}));
}

TEST(FrontEndOptionsTest, HelpNamesEveryOptionAndWord) {
  std::string help = FrontEndHelpText();
  for (const char* name :
       {"--console", "--yes", "--accept-content", "--force-connection", "--debug", "--help",
        "--version", "-auto", "-launch", "success", "failure1", "-internal", "-internaldmc"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace ravelin
