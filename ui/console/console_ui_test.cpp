/*
 * Drives the console front end through string streams that stand in for the output, error and
 * input of a terminal, then compares the exact bytes written and the answers returned. One flag
 * decides whether the front end believes it has a terminal, so a test can take the interactive
 * path by scripting the player's replies, or the unattended path by setting options. The progress
 * and hint tests go through the core's progress and log functions with an application context
 * built on the console, while the others call the front end directly.
 */
#include "ui/console/console_ui.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/progress.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_services.h"

namespace ravelin {
namespace {

// `terminal` sets all three of the is-terminal flags together. `input` holds the replies, one to a
// line; once they run out, the next read meets the end of the input.
struct Console {
  explicit Console(bool terminal, ConsoleUserInterface::Answers options = {},
                   std::string input = "")
      : in(input), ui(options, {out, err, in, terminal, terminal, terminal}) {}
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  // Must stay below the streams: members are built in the order of declaration, and the front end
  // keeps references to the three streams for its whole life.
  ConsoleUserInterface ui;
};

TEST(ConsoleUserInterfaceTest, PlainLinesWithoutATerminal) {
  Console console(false);
  console.ui.ShowLogLine("Checksum failed: a.zip\r\n", CodePage::kWestern, kRed);
  console.ui.ShowLogLine("two\r\nlines\r\n", CodePage::kWestern, kWhite);
  // Two line ends in a row must leave an empty line: the text becomes "H\n\n", and its second pass
  // writes an empty piece followed by its line end.
  console.ui.ShowLogLine("H\r\n\r\n", CodePage::kWestern, kWhite);
  EXPECT_EQ(console.out.str(), "Checksum failed: a.zip\ntwo\nlines\nH\n\n");
  EXPECT_EQ(console.err.str(), "");
}

TEST(ConsoleUserInterfaceTest, ColoursOnATerminal) {
  Console console(true);
  console.ui.ShowLogLine("red\r\n", CodePage::kWestern, kRed);
  console.ui.ShowLogLine("green\r\n", CodePage::kWestern, kGreen);
  console.ui.ShowLogLine("debug\r\n", CodePage::kWestern, kYellow);
  console.ui.ShowLogLine("white\r\n", CodePage::kWestern, kWhite);
  // The lowest byte of a colour is red and the third is blue, so 0xFF0000 is shown as 0;0;255. It
  // matches none of the named colours and so takes the 24-bit escape.
  console.ui.ShowLogLine("blue\r\n", CodePage::kWestern, 0xFF0000);
  EXPECT_EQ(console.out.str(),
            "\x1b[31mred\x1b[0m\n\x1b[32mgreen\x1b[0m\n\x1b[33mdebug\x1b[0m\nwhite\n"
            "\x1b[38;2;0;0;255mblue\x1b[0m\n");
}

TEST(ConsoleUserInterfaceTest, TextsAreShownInUnicode) {
  Console console(false);
  // Two double-byte characters whose second bytes, 0x58 and 0x56, would be the letters X and V if
  // read alone, so the text has to be converted as a whole.
  console.ui.ShowLogLine("\x8D\x58\x90\x56\r\n", CodePage::kJapanese, kWhite);
  console.ui.ShowLogLine("Mettre \xE0 jour\r\n", CodePage::kWestern, kWhite);
  EXPECT_EQ(console.out.str(), "更新\nMettre à jour\n");
}

// Texts from a patch host (member names, patch notes) may hold control
// characters: the terminal shows them as escapes and never obeys them.
TEST(ConsoleUserInterfaceTest, ControlCharactersAreShownNotObeyed) {
  // The first literal is split after \x07 because a hex escape takes every hex digit that follows,
  // and the "a" of "a.txt" is one.
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"inflating: \x1b]0;owned\x07"
       "a.txt\r\n",
       "inflating: \\x1b]0;owned\\x07a.txt\n"},
      {"clear\x1b[2J\x1b[H!\r\n", "clear\\x1b[2J\\x1b[H!\n"},
      {"back\bspace\x7f\r\n", "back\\x08space\\x7f\n"},
      {"a\tb\r\n", "a\tb\n"},
      {"caf\xe9\r\n", "caf\u00e9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // White adds no colour escape, so the same bytes are expected with and without a terminal.
    for (bool terminal : {false, true}) {
      Console console(terminal);
      console.ui.ShowLogLine(c.text, CodePage::kWestern, kWhite);
      EXPECT_EQ(console.out.str(), c.shown);
    }
  }
  Console console(false);
  console.ui.ShowMessageBox("notes\x1b[2J\r\nline", "Patch\x1b]0;x\x07", CodePage::kWestern,
                            MessageBoxButtons::kOk);
  EXPECT_TRUE(console.out.str().starts_with("== Patch\\x1b]0;x\\x07 ==\nnotes\\x1b[2J\nline\n"))
      << console.out.str();
}

TEST(ConsoleUserInterfaceTest, MessageBoxesWithoutATerminal) {
  struct Case {
    bool yes;
    MessageBoxButtons buttons;
    MessageBoxAnswer answer;
  } cases[] = {
      {false, MessageBoxButtons::kOk, MessageBoxAnswer::kOk},
      {true, MessageBoxButtons::kOk, MessageBoxAnswer::kOk},
      {false, MessageBoxButtons::kOkCancel, MessageBoxAnswer::kCancel},
      {true, MessageBoxButtons::kOkCancel, MessageBoxAnswer::kOk},
  };
  for (const Case& c : cases) {
    ConsoleUserInterface::Answers options;
    options.yes = c.yes;
    Console console(false, options);
    EXPECT_EQ(
        console.ui.ShowMessageBox("Low disk\r\nGo on?", "Warning", CodePage::kWestern, c.buttons),
        c.answer);
    // Only the start is compared, since an OK/Cancel box goes on with a "->" line that names the
    // answer given for the player.
    EXPECT_TRUE(console.out.str().starts_with("== Warning ==\nLow disk\nGo on?\n"));
  }
}

TEST(ConsoleUserInterfaceTest, MessageBoxesAskOnATerminal) {
  struct Case {
    // For "x\nc\n" the first reply matches no word and the prompt is repeated; "c" then gives
    // index 1, which is Cancel. With no input the reply is -1, which must also count as Cancel and
    // not as OK.
    std::string input;
    MessageBoxAnswer answer;
  } cases[] = {
      {"o\n", MessageBoxAnswer::kOk},
      {"x\nc\n", MessageBoxAnswer::kCancel},  // asks again after a reply it does not know
      {"", MessageBoxAnswer::kCancel},        // end of input
  };
  for (const Case& c : cases) {
    ConsoleUserInterface::Answers options;
    options.yes = true;  // only for boxes nobody can answer
    Console console(true, options, c.input);
    EXPECT_EQ(
        console.ui.ShowMessageBox("Go on?", "", CodePage::kWestern, MessageBoxButtons::kOkCancel),
        c.answer)
        << c.input;
  }
}

TEST(ConsoleUserInterfaceTest, ProgressLineOnlyOnATerminalAndClearedForLogLines) {
  test_support::FakeClock clock;
  test_support::TestServices services;
  Console plain(false);
  AppContext plain_context(services.For(plain.ui, clock));
  SetMainProgressRange(plain_context, 100);
  SetMainProgressPercent(plain_context, 50);
  EXPECT_EQ(plain.err.str(), "");

  Console terminal(true);
  AppContext context(services.For(terminal.ui, clock));
  SetMainProgressRange(context, 100);
  SetMainProgressPercent(context, 50);
  std::string err = terminal.err.str();
  // The main bar is 30 wide: 50 * 30 / 100 gives 15 filled places. The percentage is padded to
  // three digits, hence two spaces before "50%".
  EXPECT_NE(err.find("[###############---------------]  50%"), std::string::npos) << err;
  WriteLog(context, "line", "", false, kWhite);
  // The search starts where the earlier output ended. Drawing puts the bars between "\r" and
  // "\x1b[K", so the two side by side can come only from clearing.
  EXPECT_NE(terminal.err.str().find("\r\x1b[K", err.size()), std::string::npos)
      << "the progress line is cleared before a log line";
  EXPECT_EQ(terminal.out.str(), "line\n");
}

TEST(ConsoleUserInterfaceTest, KeyboardComesFromTheOptions) {
  ConsoleUserInterface::Answers options;
  options.force_connection = true;
  Console console(false, options);
  KeyboardState keyboard = console.ui.ReadKeyboard();
  EXPECT_TRUE(keyboard.shift_held);
  EXPECT_FALSE(keyboard.ctrl_held);
}

// The log's advice to hold SHIFT on Update gets the console's own way after
// it: a plain white line, shown without --debug, in every language.
TEST(ConsoleUserInterfaceTest, TheForcedConnectionHintIsAPlainLine) {
  const std::string kHint = "In this console, --force-connection does the same.";
  // The offset also selects the code page the line is converted from, and the hint must come
  // through unchanged under both.
  for (int32_t offset : {0, 1400}) {
    SCOPED_TRACE(offset);
    test_support::FakeClock clock;
    test_support::TestServices services;
    Console console(true);
    AppContext context(services.For(console.ui, clock));
    context.LanguageOffset = offset;
    context.display_code_page = CodePageOfLanguage(offset);
    EXPECT_EQ(console.ui.ForceConnectionHint(), kHint);
    WriteLog(context, console.ui.ForceConnectionHint(), "", false, kWhite);
    EXPECT_EQ(console.out.str(), kHint + "\n");
  }
}

// Every text shown is filled in, because the console leaves out the lines of an offer whose text
// is empty.
ContentOffer AnOffer() {
  return {.caption = "Ravelin",
          .description = "Would you like to download Forest Tiles?",
          .never_notify_text = "Never notify me about this file again.",
          .get_it_now_text = "Get It Now",
          .web_page_text = "Go To Web Page",
          .url = "http://example.org/forest",
          .no_thanks_text = "No Thanks",
          .size_text = "Size: 12 MB",
          .time_text = "Time: 5 minutes"};
}

// The web page button's text doubles as the label of the address. The never-notify text is absent,
// as it is used only as a question on a terminal.
TEST(ConsoleUserInterfaceTest, AnOfferIsShownAsLines) {
  Console console(false);
  console.ui.ShowOffer(AnOffer());
  EXPECT_EQ(console.out.str(),
            "== Ravelin ==\n"
            "Would you like to download Forest Tiles?\n"
            "Size: 12 MB\n"
            "Time: 5 minutes\n"
            "Go To Web Page: http://example.org/forest\n"
            "-> No Thanks (no terminal; --accept-content answers Get It Now)\n");
}

TEST(ConsoleUserInterfaceTest, OffersAreAnsweredOnATerminalOrByTheOptions) {
  struct Case {
    const char* name;
    bool terminal;
    bool accept_content;
    std::string input;
    OfferAnswer answer;
  };
  // Taking the package ends the questions, so "g" needs no second reply. After "n" or "w" a second
  // one is read: "y" sets never_notify, and an empty line counts as no. At the end of the input
  // the offer is declined without the second question, and on a terminal accept_content has no
  // effect.
  const Case kCases[] = {
      {"no terminal", false, false, "", {OfferChoice::kNoThanks, false}},
      {"no terminal, --accept-content", false, true, "", {OfferChoice::kGetItNow, false}},
      {"taken on the terminal", true, false, "x\ng\n", {OfferChoice::kGetItNow, false}},
      {"declined for good", true, true, "n\ny\n", {OfferChoice::kNoThanks, true}},
      {"the web page, the box left clear",
       true,
       false,
       "w\n\n",
       {OfferChoice::kGoToWebPage, false}},
      {"the end of the input", true, true, "", {OfferChoice::kNoThanks, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConsoleUserInterface::Answers options;
    options.accept_content = c.accept_content;
    Console console(c.terminal, options, c.input);
    EXPECT_EQ(console.ui.ShowOffer(AnOffer()), c.answer);
  }
}

}  // namespace
}  // namespace ravelin
