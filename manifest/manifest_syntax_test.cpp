/*
 * Runs the manifest lookups and their two helpers on short literal texts, with no files or
 * network. The tables pair a text with the value or list it must give, and the row's name is
 * printed when it fails. The remaining tests cover appending to a list, keys that could stall the
 * search, and the handling of case and white space.
 */
#include "manifest/manifest_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravelin {
namespace {

struct ValueCase {
  const char* name;
  std::string text;
  std::string key;
  std::string value;
};

// The lookup reads from the key onward. In "comment = latestgameversion = 0.99 old" the first "="
// comes before the key and does not count, so the value is "0.99 old"; in "note = see
// latestgameversion" no "=" follows, and the key itself comes back.
TEST(ManifestSyntaxTest, GetManifestValueFindsTheFirstLineHoldingTheKey) {
  const ValueCase cases[] = {
      {"spaces around =", "latestgameversion = 1.04\n", "latestgameversion", "1.04"},
      {"no spaces", "latestgameversion=1.04\n", "latestgameversion", "1.04"},
      {"tabs and blanks trimmed", "latestgameversion =\t 1.04 \t\n", "latestgameversion", "1.04"},
      {"\\r\\n line ends", "a = 1\r\nlatestgameversion = 1.04\r\nb = 2\r\n", "latestgameversion",
       "1.04"},
      {"among other lines", "x = 1\ny = 2\nlatestgameversion = 1.04\nz = 3\n", "latestgameversion",
       "1.04"},
      {"first of two wins", "latestgameversion = 1.04\nlatestgameversion = 1.05\n",
       "latestgameversion", "1.04"},
      {"key inside an earlier value counts there",
       "note = see latestgameversion\n"
       "latestgameversion = 1.04\n",
       "latestgameversion", "latestgameversion"},
      {"key inside an earlier value with its own =",
       "comment = latestgameversion = 0.99 old\nlatestgameversion = 1.04\n", "latestgameversion",
       "0.99 old"},
      {"only the first = splits", "site = http://host/a=b\n", "site", "http://host/a=b"},
      {"line without = gives the whole line from the key", "latestgameversion 1.04\n",
       "latestgameversion", "latestgameversion 1.04"},
      {"missing key", "lateststubversion = 1.0\n", "latestgameversion", ""},
      {"no \\n after the key", "latestgameversion = 1.04", "latestgameversion", ""},
      {"empty value", "latestgameversion =\n", "latestgameversion", ""},
      {"key is case-sensitive; callers lower-case", "LatestGameVersion = 1.04\n",
       "latestgameversion", ""},
      {"trailing space belongs to the key", "latestautopatcherversion= 1.2\n",
       "latestautopatcherversion ", ""},
      {"trailing space key found", "latestautopatcherversion = 1.2\n", "latestautopatcherversion ",
       "1.2"},
      {"empty text", "", "site", ""},
  };
  for (const ValueCase& c : cases) {
    // A leftover value shows that a lookup without a result empties the string.
    std::string value = "stale";
    GetManifestValue(c.text, c.key, value);
    EXPECT_EQ(value, c.value) << c.name;
  }
}

struct ValuesCase {
  const char* name;
  std::string text;
  std::vector<std::string> values;
};

// After a match the search goes on from the line's end, so "site = a site = b" adds one value, "a
// site = b". "website" holds "site" as a substring and counts as well.
TEST(ManifestSyntaxTest, GetManifestValuesCollectsEveryLineInOrder) {
  const ValuesCase cases[] = {
      {"three sites in text order",
       "site = ftp://one.example/patches\nlatestgameversion = 1.04\n"
       "site = http://two.example\nsite = three.example/x/\n",
       {"ftp://one.example/patches", "http://two.example", "three.example/x/"}},
      {"a line without = is skipped", "site = a\nsite b\nsite = c\n", {"a", "c"}},
      {"\\r\\n line ends", "site = a\r\nsite = b\r\n", {"a", "b"}},
      {"a last line without \\n adds nothing", "site = a\nsite = b", {"a"}},
      {"two keys on one line count once", "site = a site = b\nsite = c\n", {"a site = b", "c"}},
      {"key inside another key's line", "website = w\nsite = s\n", {"w", "s"}},
      {"none", "latestgameversion = 1.04\n", {}},
      {"empty values are kept", "site =\nsite = b\n", {"", "b"}},
  };
  for (const ValuesCase& c : cases) {
    std::vector<std::string> values;
    GetManifestValues(c.text, "site", values);
    EXPECT_EQ(values, c.values) << c.name;
  }
}

TEST(ManifestSyntaxTest, GetManifestValuesAppendsToTheList) {
  std::vector<std::string> values = {"earlier"};
  GetManifestValues("site = a\n", "site", values);
  EXPECT_EQ(values, (std::vector<std::string>{"earlier", "a"}));
}

TEST(ManifestSyntaxTest, KeysThatStartALineEndStillMoveOn) {
  std::vector<std::string> values;
  // Each "\n" found is also the end of its own line, so the line is empty and adds nothing. The
  // search has to step on by one character, from 0 to 1, or it would find the same place again
  // without end.
  GetManifestValues("\n\nsite = a\n", "\n", values);
  EXPECT_EQ(values, (std::vector<std::string>{}));
  // The empty key matches everywhere: at 0 it gives "1", at 6 "2", at 5 and 11 an empty line, and
  // at 12, the end of the text, no "\n" is left and the search stops.
  GetManifestValues("a = 1\nb = 2\n", "", values);
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
}

TEST(ManifestSyntaxTest, LowerCaseChangesAsciiLettersOnly) {
  // The last two bytes are outside ASCII and stay as they are.
  EXPECT_EQ(LowerCaseManifest("LatestGameVersion = 1.04B\r\n\xC4\xD6"),
            "latestgameversion = 1.04b\r\n\xC4\xD6");
}

TEST(ManifestSyntaxTest, TrimWhiteSpace) {
  EXPECT_EQ(TrimWhiteSpace(" \t\r\n\v\fa b\r\n "), "a b");
  EXPECT_EQ(TrimWhiteSpace(" \r\n"), "");
  EXPECT_EQ(TrimWhiteSpace(""), "");
}

}  // namespace
}  // namespace ravelin
