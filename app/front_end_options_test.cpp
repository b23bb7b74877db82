/*
 * Checks the front-end options from the argument list to the help text: which arguments are taken,
 * passed on or refused, which front end follows, and how choices travel through environment
 * variables. Several tests walk a table of rows and name the failing row in a trace or label. The
 * help text is compared with the key and runner constants the updater itself uses, so the two
 * cannot drift apart unnoticed.
 */
#include "app/front_end_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "app/game_launch.h"
#include "install/registry_access.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

// Options stand before, between and after the words, so a parser that stopped at the first word,
// "success", would miss --yes and those behind it.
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
  EXPECT_EQ(split.rest, (std::vector<std::string>{"success", "-auto"}));
  EXPECT_EQ(split.refusal, "");
}

// The updater's own words and anything else without "--" go on to start-up
// unchanged, which ignores what it does not know.
TEST(FrontEndOptionsTest, WordsWithoutTwoDashesAreLeftForStartUp) {
  // Near misses for the parser: "-debug", "-console" and "-help" lack a dash, the empty string
  // would match an empty short name if that were not excluded, and "-x=--y" has its two dashes
  // further in.
  const std::vector<std::string> kWords = {"-auto", "-LAUNCH", "-internal", "failure1",
                                           "junk",  "-debug",  "-",         "-console",
                                           "-help", "",        "-x=--y",    "-autox"};
  SplitArguments split = TakeFrontEndOptions(kWords);
  EXPECT_EQ(split.rest, kWords);
  EXPECT_EQ(split.refusal, "");
  EXPECT_FALSE(split.options.help);
  EXPECT_FALSE(split.options.debug);
}

// Either display alone is enough for the window, and --console wins over whichever is there. With
// no display the option makes no difference.
TEST(FrontEndOptionsTest, TheWindowNeedsADisplayAndNoConsoleOption) {
  struct Case {
    bool console;
    const char* display;
    const char* wayland_display;
    FrontEnd chosen;
  } cases[] = {
      {false, ":0", "", FrontEnd::kWindow},
      {false, "", "wayland-0", FrontEnd::kWindow},
      {false, ":1", "wayland-0", FrontEnd::kWindow},
      {false, "", "", FrontEnd::kConsole},
      {true, ":0", "", FrontEnd::kConsole},
      {true, "", "wayland-0", FrontEnd::kConsole},
      {true, "", "", FrontEnd::kConsole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display) + "|" + c.wayland_display + "|" + (c.console ? "c" : ""));
    FrontEndOptions options;
    options.console = c.console;
    EXPECT_EQ(ChooseFrontEnd(options, c.display, c.wayland_display), c.chosen);
  }
}

// The word in front shows that a request for help does not keep the other words from being
// collected.
TEST(FrontEndOptionsTest, HIsHelp) {
  for (const char* argument : {"-h", "--help"}) {
    SplitArguments split = TakeFrontEndOptions({"-auto", argument});
    EXPECT_TRUE(split.options.help) << argument;
    EXPECT_EQ(split.rest, (std::vector<std::string>{"-auto"}));
    EXPECT_EQ(split.refusal, "");
  }
}

TEST(FrontEndOptionsTest, OtherOptionsAreRefusedByName) {
  struct Case {
    std::vector<std::string> arguments;
    // Null when the arguments are accepted; otherwise the first line of the refusal, without its
    // line end.
    const char* first_line;
  };
  // Names are matched with their case, so "--Console" is unknown. A value after "=" gets its own
  // text only when the name before it is known: "--debug=1" does, "--ping=5" does not. In the last
  // row "--yse" and "--also-wrong" are both unknown, and the first one is named.
  const Case kCases[] = {
      {{"--consle"}, "ravelin: unknown option \"--consle\""},
      {{"--Console"}, "ravelin: unknown option \"--Console\""},
      {{"--debugx"}, "ravelin: unknown option \"--debugx\""},
      {{"--"}, "ravelin: unknown option \"--\""},
      {{"--", "-auto"}, "ravelin: unknown option \"--\""},
      {{"--auto"}, "ravelin: unknown option \"--auto\""},
      {{"--ping=5"}, "ravelin: unknown option \"--ping=5\""},
      {{"--=x"}, "ravelin: unknown option \"--=x\""},
      {{"--debug=1"}, "ravelin: option \"--debug\" takes no value"},
      {{"--help="}, "ravelin: option \"--help\" takes no value"},
      {{"-h=1"}, nullptr},  // a single-dash word: start-up's business
      {{"--console", "-auto", "--yse", "--help", "--also-wrong"},
       "ravelin: unknown option \"--yse\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments[0]);
    SplitArguments split = TakeFrontEndOptions(c.arguments);
    if (!c.first_line) {
      EXPECT_EQ(split.refusal, "");
      continue;
    }
    // Comparing the whole text also shows that a second wrong argument adds nothing to it.
    EXPECT_EQ(split.refusal, std::string(c.first_line) + "\nTry \"ravelin --help\".\n");
  }
}

// The console and the answers chosen by the updater that started this one
// (through the self-update's stub, which passes no options) are this one's
// too, and are passed on in turn; what nobody chose stays unset.
TEST(FrontEndOptionsTest, ChosenOptionsAreKeptAcrossTheUpdatersItStarts) {
  struct Case {
    std::string console, yes, accept;  // the variables found
    bool console_option, yes_option, accept_option;
    bool console_taken, yes_taken, accept_taken;
  };
  // In order: nothing chosen, chosen by option, two rows chosen by variable, and variables with
  // other values. The second row finds no variable but must leave RAVELIN_CONSOLE and
  // RAVELIN_ACCEPT_CONTENT at "1"; in the last, "0" and "yes" choose nothing.
  const Case cases[] = {
      {"", "", "", false, false, false, false, false, false},
      {"", "", "", true, false, true, true, false, true},
      {"1", "", "1", false, false, false, true, false, true},
      {"", "1", "", false, false, false, false, true, false},
      {"0", "yes", "", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnvironment console("RAVELIN_CONSOLE", c.console);
    test_support::ScopedEnvironment yes("RAVELIN_YES", c.yes);
    test_support::ScopedEnvironment accept("RAVELIN_ACCEPT_CONTENT", c.accept);
    FrontEndOptions options;
    options.console = c.console_option;
    options.yes = c.yes_option;
    options.accept_content = c.accept_option;
    KeepChosenOptions(options);
    std::string label = "found <" + c.console + "," + c.yes + "," + c.accept + ">";
    EXPECT_EQ(options.console, c.console_taken) << label;
    EXPECT_EQ(options.yes, c.yes_taken) << label;
    EXPECT_EQ(options.accept_content, c.accept_taken) << label;
    EXPECT_EQ(std::getenv("RAVELIN_CONSOLE") == std::string("1"), c.console_taken) << label;
    EXPECT_EQ(std::getenv("RAVELIN_YES") == std::string("1"), c.yes_taken) << label;
    EXPECT_EQ(std::getenv("RAVELIN_ACCEPT_CONTENT") == std::string("1"), c.accept_taken) << label;
  }
}

TEST(FrontEndOptionsTest, HelpNamesEveryOptionWordAndVariable) {
  std::string help = FrontEndHelpText();
  // These are searched for in the text as laid out, so a name must not be broken across lines.
  // "-h, --help" also checks that the short name comes first in the label.
  for (const char* name : {"--console",
                           "--yes",
                           "--accept-content",
                           "--force-connection",
                           "--debug",
                           "-h, --help",
                           "--version",
                           "-auto",
                           "-launch",
                           "success",
                           "failure1",
                           "-internal",
                           "-internaldmc",
                           "RAVELIN_REGISTRY_DIR",
                           "$XDG_CONFIG_HOME/ravelin",
                           "~/.config/ravelin",
                           "RAVELIN_PATCH_HOST",
                           "RAVELIN_CONSOLE",
                           "RAVELIN_YES",
                           "RAVELIN_ACCEPT_CONTENT",
                           "XDG_RUNTIME_DIR",
                           "/tmp/ravelin-UID",
                           "\"Game Runner\""}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  // The setting's keys and default are the ones the updater uses, wherever
  // the lines are broken.
  std::string flowing;
  // Each run of spaces and line ends becomes one space, so "search", a line end, the indent and
  // "path;" read as "search path;".
  for (char c : help) {
    if (c != ' ' && c != '\n') {
      flowing += c;
    } else if (!flowing.ends_with(' ')) {
      flowing += ' ';
    }
  }
  // The expected path is built from the constant, while the help spells the key out, so changing
  // the key fails here until the help follows.
  EXPECT_NE(flowing.find("HKEY_LOCAL_MACHINE\\" + std::string(kGameKey) + "\\Ravelin"),
            std::string::npos);
  EXPECT_NE(flowing.find("HKEY_LOCAL_MACHINE\\" + std::string(kBetaClientKey) + "\\Ravelin"),
            std::string::npos);
  EXPECT_NE(flowing.find(std::string("; ") + kDefaultGameRunner + " when missing or empty"),
            std::string::npos);

  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // The help is plain ASCII, so bytes equal columns; a line of exactly 80 passes.
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_FALSE(line.ends_with(" ")) << line;
  }
  // A period right before the last line end rules out a blank line at the end.
  EXPECT_TRUE(help.ends_with(".\n"));
}

}  // namespace
}  // namespace ravelin
