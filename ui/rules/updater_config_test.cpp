/*
 * Checks the path from the configuration file's text to the window's links. ParseUpdaterConfig and
 * ConfigColour are tested on plain strings, mostly through tables of cases; LinksToRefresh is
 * tested through a fixture with a temporary current folder, a recording user interface and a
 * context whose pending flag is set. That flag is consumed by each call, so a test that wants a
 * second read has to set it again. Results are compared as whole links, so a wrong colour or
 * position fails a case as surely as a wrong caption.
 */
#include "ui/rules/updater_config.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_services.h"

namespace ravelin {

// Lets GoogleTest print a link readably when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of DynamicLink. The hex setting sticks to a stream,
// hence the positions are written before it and std::dec after the colours.
void PrintTo(const DynamicLink& link, std::ostream* out) {
  *out << "{\"" << link.text << "\", \"" << link.url << "\", " << link.left << ", " << link.top
       << ", 0x" << std::hex << link.text_colour << ", 0x" << link.background_colour << std::dec
       << "}";
}

namespace {

// The default "255,255,255" does not give pure white: components are clamped to 254, which is
// 0xFE.
constexpr Colour kDefaultText = 0xFEFEFE;
// From "-1,-1,-1": -1 passes the clamp and its low 8 bits are 255.
constexpr Colour kTransparent = 0xFFFFFF;

DynamicLink Link(std::string text, std::string url, int left, int top,
                 Colour text_colour = kDefaultText, Colour background = kTransparent) {
  return {std::move(text), std::move(url), left, top, text_colour, background};
}

// Link 0's sections but its caption's.
constexpr char kLinkZeroPlace[] =
    "[URL]\nlink0=https://example.com/news\n[Left]\nlink0=10\n[Top]\nlink0=20\n";

// The four required sections for link 0, then `more`.
std::string LinkZero(std::string_view more = "") {
  // The fixed part ends with a line end while [Top] is open, so `more` starts on a line of its own
  // and needs a header to reach another section. Naming [Text] again reopens that section, and its
  // later lines override the earlier ones.
  return "[Text]\nlink0=News\n" + std::string(kLinkZeroPlace) + std::string(more);
}

TEST(UpdaterConfigTest, FileTextGivesTheLinks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<DynamicLink> links;
  };
  // Two cases need a closer look. "link1=Forum [new]" holds both brackets, so it counts as an
  // unknown header and closes [Text]; the plain "link1=Forum" after it is lost too, link 1 has no
  // caption and the list ends after link 0. In "link01" the digit after "link" is 0, which ends
  // the key at once, so the line sets link 0 and not link 1.
  const std::vector<Case> kCases = {
      {"one link with the default colours",
       "Version = 3\n" + LinkZero(),
       {Link("News", "https://example.com/news", 10, 20)}},
      {"an empty file", "", {}},
      {"values are what follows the first '=', trimmed; the key may stand anywhere",
       "[Text]\n  the link0 caption =  Patch notes = new "
       "\t\n[URL]\nlink0=\thttp://a.example/x?y=1\n"
       "[Left]\nlink0=5\n[Top]\nlink0=6",
       {Link("Patch notes = new", "http://a.example/x?y=1", 5, 6)}},
      {"CR LF line ends",
       "[Text]\r\nlink0 = News\r\n[URL]\r\nlink0=https://example.com/news\r\n"
       "[Left]\r\nlink0=10\r\n[Top]\r\nlink0=20\r\n[Color]\r\nlink0=255,0,0\r\n",
       {Link("News", "https://example.com/news", 10, 20, 0x0000FE)}},
      {"links 0 and 2 complete, link 1 missing: only link 0",
       "[Text]\nlink0=News\nlink2=Help\n[URL]\nlink0=https://n.example\nlink2=https://h.example\n"
       "[Left]\nlink0=1\nlink2=3\n[Top]\nlink0=1\nlink2=3\n",
       {Link("News", "https://n.example", 1, 1)}},
      {"a link without a top ends the list",
       "[Text]\nlink0=News\nlink1=Help\n[URL]\nlink0=u0\nlink1=u1\n[Left]\nlink0=1\nlink1=2\n"
       "[Top]\nlink0=1\n",
       {Link("News", "u0", 1, 1)}},
      {"the last line of a section wins, also when it is empty",
       LinkZero("[Text]\nlink0=Later\n[Left]\nlink0=30\nlink0=40\n"),
       {Link("Later", "https://example.com/news", 40, 20)}},
      {"an empty last value removes the link", LinkZero("[Text]\nlink0=\n"), {}},
      {"sections match in any letter case",
       "[text]\nlink0=a\n[url]\nlink0=b\n[LEFT]\nlink0=1\n"
       "[ToP]\nlink0=2\n[color]\nlink0=0,0,1\n[bgcolor]\nlink0=1,0,0\n",
       {Link("a", "b", 1, 2, 0x010000, 0x000001)}},
      {"a header with a leading blank is no section of the link's",
       "[Text]\nlink0=a\n[URL]\nlink0=b\n[Left]\nlink0=1\n [Top]\nlink0=2\n",
       {}},
      {"a header with a trailing blank neither",
       "[Text] \nlink0=a\n" + std::string(kLinkZeroPlace),
       {}},
      {"lines before the first header belong to no section",
       "link0=Early\n" + std::string(kLinkZeroPlace),
       {}},
      {"a line with '[' and ']' ends the section",
       "[Text]\nlink0=News\nlink1=Forum [new]\nlink1=Forum\n[URL]\nlink0=u0\nlink1=u1\n"
       "[Left]\nlink0=1\nlink1=1\n[Top]\nlink0=1\nlink1=1\n",
       {Link("News", "u0", 1, 1)}},
      {"a line with the key but no '=' sets nothing",
       LinkZero("[Text]\nlink0 News\n"),
       {Link("News", "https://example.com/news", 10, 20)}},
      {"an unknown section sets nothing",
       LinkZero("[Links]\nlink0=other\n"),
       {Link("News", "https://example.com/news", 10, 20)}},
      {"non-numeric left and top are 0; numbers are read as far as they go",
       "[Text]\nlink0=a\n[URL]\nlink0=b\n[Left]\nlink0=left\n[Top]\nlink0= -12px\n",
       {Link("a", "b", 0, -12)}},
      {"a colour of two commas is used, one of fewer falls back to the default",
       LinkZero("[Color]\nlink0=0,0\n[BGColor]\nlink0=-1,0,0\n"),
       {Link("News", "https://example.com/news", 10, 20, kDefaultText, 0x0000FF)}},
      {"a background of -1,-1,-1 is transparent",
       LinkZero("[Color]\nlink0=300,0,0\n[BGColor]\nlink0=-1,-1,-1\n"),
       {Link("News", "https://example.com/news", 10, 20, 0x0000FE, kTransparent)}},
      {"a key with a leading zero is link 0's only",
       "[Text]\nlink01=a\n[URL]\nlink01=b\n[Left]\nlink01=1\n[Top]\nlink01=2\n",
       {Link("a", "b", 1, 2)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseUpdaterConfig(c.text), c.links);
  }
}

// Eleven links: the line of link 10 holds link 1's key too, so where it
// follows link 1's line it gives link 1 its value; where it comes first,
// link 1's own line wins.
TEST(UpdaterConfigTest, TheLineOfLinkTenAlsoSetsLinkOne) {
  struct Section {
    const char* header;
    const char* value;  // followed by the link's number
  };
  std::string text;
  for (const Section& section : {Section{"[Text]", "text "}, Section{"[URL]", "url "},
                                 Section{"[Left]", ""}, Section{"[Top]", ""}}) {
    text += std::string(section.header) + "\n";
    // For [Left] and [Top] the value text is empty, which leaves a plain number: "link10=10".
    const std::string ten = "link10=" + std::string(section.value) + "10\n";
    // The string_view makes this compare characters; comparing the two pointers would not.
    const bool ten_first = std::string_view(section.header) == "[URL]";
    if (ten_first) text += ten;
    for (int n = 0; n <= 9; ++n) {
      text += "link" + std::to_string(n) + "=" + section.value + std::to_string(n) + "\n";
    }
    if (!ten_first) text += ten;
  }
  const std::vector<DynamicLink> links = ParseUpdaterConfig(text);
  // Has to stop the test on failure, since the lines below index up to link 10.
  ASSERT_EQ(links.size(), 11u);
  // Caption, left and top come from the "link10" line, which follows link 1's own there; in [URL]
  // it comes first, so "url 1" stands.
  EXPECT_EQ(links[1], Link("text 10", "url 1", 10, 10));
  // The digits "10" yield the keys 1 and 10, so link 2 keeps its own values.
  EXPECT_EQ(links[2], Link("text 2", "url 2", 2, 2));
  EXPECT_EQ(links[10], Link("text 10", "url 10", 10, 10));
}

TEST(UpdaterConfigTest, ColourTexts) {
  struct Case {
    const char* text;
    Colour colour;
  };
  // Worked example: "0,128,254" is 0 + 256 * 128 + 65536 * 254 = 0xFE8000. Reading stops at the
  // first character that is no digit, so "12ab" is 12, "0x3" is 0 and the third part of "1,2,3,4",
  // which is "3,4", is 3. Numbers too long for an int stop at its limits before the clamp, giving
  // 254 or, when negative, 255.
  const Case kCases[] = {
      {"255,0,0", 0x0000FE},
      {"300,0,0", 0x0000FE},
      {"-1,-1,-1", 0xFFFFFF},
      {"-1,0,0", 0x0000FF},
      {"-200,0,0", 0x0000FF},
      {"255,255,255", 0xFEFEFE},
      {"0,128,254", 0xFE8000},
      {" 10 , 20 , 30", 0x1E140A},
      {"+7,0,0", 0x000007},
      {"12ab,0,0x3", 0x00000C},
      {"abc,,", 0},
      {"99999999999999,0,-99999999999999", 0xFF00FE},
      {"1,2,3,4", 0x030201},
      {"1,2", 0x000201},
      {"", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ConfigColour(c.text), c.colour);
  }
}

// Starts each test with a refresh pending and Debug on, so that a single LinksToRefresh call both
// reads the file and shows its log line. The context is declared last because it is built from the
// services, the user interface and the clock, and members are constructed in the order of
// declaration.
class LinksToRefreshTest : public ::testing::Test {
 protected:
  LinksToRefreshTest() {
    context_.links_refresh_pending = true;
    context_.flags.Debug = true;
  }

  std::vector<test_support::RecordingUserInterface::LogEntry> CreatingLine() const {
    // The log adds the line end and shows this debug line in yellow, although LinksToRefresh
    // passes kWhite.
    return {{"Creating New Dynamic Links\r\n", kYellow}};
  }

  test_support::TempFolder game_{/*enter=*/true};
  test_support::TestServices services_;
  test_support::RecordingUserInterface ui_;
  test_support::FakeClock clock_;
  AppContext context_{services_.For(ui_, clock_)};
};

TEST_F(LinksToRefreshTest, APendingRefreshReadsTheFileOnce) {
  // The letter case differs from the name the other tests write, and the default path has to find
  // the file all the same.
  game_.WriteFile("utils/UpdaterConfig.TXT", LinkZero());
  EXPECT_EQ(LinksToRefresh(context_),
            std::vector<DynamicLink>{Link("News", "https://example.com/news", 10, 20)});
  EXPECT_FALSE(context_.links_refresh_pending);
  EXPECT_EQ(ui_.log, CreatingLine());

  // Nothing pending: nothing read, nothing written.
  EXPECT_EQ(LinksToRefresh(context_), std::nullopt);
  EXPECT_EQ(ui_.log, CreatingLine());
}

TEST_F(LinksToRefreshTest, TheLineIsHiddenWithoutDebug) {
  // Without Debug the line still reaches the user interface but is counted as hidden; the links
  // are read as before.
  context_.flags.Debug = false;
  game_.WriteFile("utils/updaterconfig.txt", LinkZero());
  EXPECT_EQ(LinksToRefresh(context_)->size(), 1u);
  EXPECT_TRUE(ui_.log.empty());
  EXPECT_EQ(ui_.hidden_lines, 1);
}

// Each case: what lies at the file's place; the window keeps its links, and
// the line is written all the same.
TEST_F(LinksToRefreshTest, NoLinksToBuild) {
  struct Case {
    const char* name;
    std::function<void(const test_support::TempFolder&)> make;
  };
  const Case kCases[] = {
      {"no file", [](const test_support::TempFolder&) {}},
      {"a folder",
       [](const test_support::TempFolder& game) { game.MakeFolder("utils/updaterconfig.txt"); }},
      {"a file without a complete link",
       [](const test_support::TempFolder& game) {
         // "Version = 2" holds no link key, and link 0 has a caption but no address or position.
         game.WriteFile("utils/updaterconfig.txt", "[Text]\nVersion = 2\nlink0=News\n");
       }},
      {"a file longer than the limit",
       [](const test_support::TempFolder& game) {
         std::string text = LinkZero();
         // The text starts with a complete link and is padded with blank lines to one byte over
         // the limit, so its length alone can be the reason for the empty result.
         text.resize(kMaxUpdaterConfigSize + 1, '\n');
         game.WriteFile("utils/updaterconfig.txt", text);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new current folder for each case, so a file or folder made by an earlier case is not
    // found.
    test_support::TempFolder game(/*enter=*/true);
    c.make(game);
    ui_.log.clear();
    // The previous case cleared the flag; without setting it again the call would return before
    // reading anything, and the log line would be missing.
    context_.links_refresh_pending = true;
    EXPECT_EQ(LinksToRefresh(context_), std::nullopt);
    // A failed read uses up the request as well: nothing is tried again until the flag is set
    // anew.
    EXPECT_FALSE(context_.links_refresh_pending);
    EXPECT_EQ(ui_.log, CreatingLine());
  }
}

TEST_F(LinksToRefreshTest, AFileOfTheLimitIsRead) {
  std::string text = LinkZero();
  // Exactly the limit, which is still accepted: reading gives up only when the total would exceed
  // it.
  text.resize(kMaxUpdaterConfigSize, '\n');
  game_.WriteFile("utils/updaterconfig.txt", text);
  EXPECT_EQ(LinksToRefresh(context_),
            std::vector<DynamicLink>{Link("News", "https://example.com/news", 10, 20)});
}

// After the self-update replaced the file with one that names no link, the
// second refresh gives nothing, so the window keeps the links of the first.
TEST_F(LinksToRefreshTest, ASecondRefreshWithoutLinksKeepsTheFirst) {
  game_.WriteFile("utils/updaterconfig.txt", LinkZero());
  ASSERT_TRUE(LinksToRefresh(context_).has_value());
  game_.WriteFile("utils/updaterconfig.txt", "[Text]\nVersion = 2\n");
  context_.links_refresh_pending = true;
  EXPECT_EQ(LinksToRefresh(context_), std::nullopt);
  // One line for each refresh shows that the second call did go on to the file instead of
  // returning early.
  EXPECT_EQ(ui_.log.size(), 2u);
}

}  // namespace
}  // namespace ravelin
