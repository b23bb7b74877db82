/*
 * Checks manifest parsing and the names derived from key files against small texts written in the
 * test. Two parameterised suites run tables of cases: one compares the whole package list that a
 * text gives, the other a single looked-up value. Most parse cases put a "[Key Files]" part
 * together with the shared value sections, whose values agree with the two expected packages kept
 * as constants. Two plain tests cover the target folders and the file names.
 */
#include "content/content_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravelin {
namespace {}  // namespace

// Stands in ravelin itself, outside the unnamed namespace, because GoogleTest finds it by the
// namespace of its argument's type. Without it a failed comparison would show the packages as raw
// bytes.
void PrintTo(const OptionalPackage& p, std::ostream* out) {
  *out << "{" << p.key_file << ", " << p.md5 << ", " << p.name << ", " << p.url << ", " << p.size
       << ", " << p.time << "}";
}

namespace {

constexpr char kMd5A[] = "0123456789abcdef0123456789abcdef";
constexpr char kMd5B[] = "fedcba9876543210fedcba9876543210";

// The address is built from the name, and size and time are fixed, so the result equals a parsed
// package only for the names "a" and "b" that ValueSections writes.
OptionalPackage Package(const std::string& key_file, const std::string& md5,
                        const std::string& name) {
  return {.key_file = key_file,
          .md5 = md5,
          .name = name,
          .url = "http://example.com/" + name,
          .size = "1 MB",
          .time = "3 minutes"};
}

// The five value sections for the packages "a" (file0) and "b" (file1).
std::string ValueSections(const std::string& line_end = "\n") {
  // The order matters to the cases: file1's time comes last, so that cutting the text there takes
  // away that one value and nothing else.
  std::string text;
  auto add = [&](const std::string& line) { text += line + line_end; };
  add("[MD5]");
  add(std::string("file0=") + kMd5A);
  // The spaces round "=" and at the end are deliberate: the value must still come out as bare
  // kMd5B, also when a "\r" follows them.
  add(std::string("file1 = ") + kMd5B + "  ");
  add("[Package Name]");
  add("file0=a");
  add("file1=b");
  add("[URL]");
  add("file0=http://example.com/a");
  add("file1=http://example.com/b");
  add("[Size]");
  add("file0=1 MB");
  add("file1=1 MB");
  add("[Time]");
  add("file0=3 minutes");
  add("file1=3 minutes");
  return text;
}

struct ParseCase {
  // Also becomes the end of the test's name, so it must be unique in its suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  std::vector<OptionalPackage> expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseManifestTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseManifestTest, GivesThePackagesInOrder) {
  std::vector<OptionalPackage> packages;
  ParseOptionalContentManifest(GetParam().text, "[Key Files]", "file", packages);
  // Compares order, count and all six fields at once, so a surplus package fails as surely as a
  // wrong value.
  EXPECT_EQ(packages, GetParam().expected);
}

const OptionalPackage kA = Package("a.mod", kMd5A, "a");
const OptionalPackage kB = Package("Readme.TXT", kMd5B, "b");

// The value sections also hold lines such as "file0=a". As the first case expects two packages and
// no more, key lines must end at the next "[". In the stale-name case the shared sections bring a
// second "[Package Name]" header, so "stale" lies before the last one and is passed over. The case
// without a time cuts the text before "file1=3 minutes": file1 then has four values and is
// dropped, while file0 stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseManifestTest,
    ::testing::Values(
        ParseCase{"TwoPackages",
                  "[Key Files]\nfile0=a.mod\nfile1 = Readme.TXT \n" + ValueSections(),
                  {kA, kB}},
        ParseCase{"CarriageReturnsAreTrimmed",
                  "[Key Files]\r\nfile0=a.mod\r\nfile1=Readme.TXT\r\n" + ValueSections("\r\n"),
                  {kA, kB}},
        // With no "[" after them the key lines are taken for a later section.
        ParseCase{"KeyFilesAsTheLastSection",
                  ValueSections() + "[Key Files]\nfile0=a.mod\nfile1=Readme.TXT\n",
                  {}},
        ParseCase{"AnEntryWithoutItsTimeIsDropped",
                  "[Key Files]\nfile0=a.mod\nfile1=Readme.TXT\n" +
                      ValueSections().substr(0, ValueSections().find("file1=3 minutes")),
                  {kA}},
        ParseCase{"ALineWithoutEqualsIsSkipped",
                  "[Key Files]\nfile0=a.mod\nfile7 is not a package\nfile1=Readme.TXT\n" +
                      ValueSections(),
                  {kA, kB}},
        ParseCase{"TheLastKeyFilesHeaderWins",
                  "[Key Files]\nfile0=old.mod\n[Other]\nx=y\n[Key Files]\nfile1=Readme.TXT\n" +
                      ValueSections(),
                  {kB}},
        ParseCase{"TheLastValueHeaderWins",
                  "[Key Files]\nfile0=a.mod\n[Package Name]\nfile0=stale\n" + ValueSections(),
                  {kA}},
        // file1's MD5 is missing from its section: the search goes on into
        // "[Package Name]" and takes the name as its MD5.
        ParseCase{"AKeyMissingFromItsSectionIsTakenFromALaterOne",
                  "[Key Files]\nfile1=Readme.TXT\n[MD5]\nfile0=x\n[Package Name]\nfile1=b\n[URL]\n"
                  "file1=http://example.com/b\n[Size]\nfile1=1 MB\n[Time]\nfile1=3 minutes\n",
                  {{.key_file = "Readme.TXT",
                    .md5 = "b",
                    .name = "b",
                    .url = "http://example.com/b",
                    .size = "1 MB",
                    .time = "3 minutes"}}},
        // "file1" is found first in the line of "file10".
        ParseCase{"File1MatchesTheLineOfFile10",
                  "[Key Files]\nfile10=ten.hak\nfile1=one.hak\n[MD5]\nfile10=" +
                      std::string(kMd5A) + "\nfile1=" + kMd5B +
                      "\n[Package Name]\nfile10=ten\nfile1=one\n[URL]\nfile10=u10\nfile1=u1\n"
                      "[Size]\nfile10=s10\nfile1=s1\n[Time]\nfile10=t10\nfile1=t1\n[End]\n",
                  {{"ten.hak", kMd5A, "ten", "u10", "s10", "t10"},
                   {"one.hak", kMd5A, "ten", "u10", "s10", "t10"}}},
        ParseCase{
            "WithoutTheHeaderTheSearchStartsAtTheTop", "file0=a.mod\n" + ValueSections(), {kA}},
        ParseCase{"AnEmptyText", "", {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct ValueCase {
  const char* name;
  std::string text;
  std::string header;
  std::string key;
  // Empty stands for every kind of miss: no header, no key after it, or no "=" in the line found.
  std::string expected;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class SectionValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SectionValueTest, FindsTheValue) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(GetSectionValue(c.text, c.header, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionValueTest,
    ::testing::Values(
        ValueCase{"Trimmed", "[URL]\nfile0 =  http://a b \t\r\n", "[URL]", "file0", "http://a b"},
        ValueCase{"AfterTheFirstEquals", "[URL]\nfile0=a=b\n", "[URL]", "file0", "a=b"},
        ValueCase{"TheLastLineWithoutALineEnd", "[URL]\nfile0=x", "[URL]", "file0", "x"},
        ValueCase{"TheLastHeaderCounts", "[URL]\nfile0=old\n[URL]\nfile0=new\n", "[URL]", "file0",
                  "new"},
        ValueCase{"NotBeforeTheHeader", "file0=x\n[URL]\n", "[URL]", "file0", ""},
        ValueCase{"NoHeader", "file0=x\n", "[URL]", "file0", ""},
        ValueCase{"NoKey", "[URL]\nfile1=x\n", "[URL]", "file0", ""},
        ValueCase{"NoEquals", "[URL]\nfile0 x\nfile0=y\n", "[URL]", "file0", ""},
        ValueCase{"HeadersAreCaseSensitive", "[url]\nfile0=x\n", "[URL]", "file0", ""}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// "page.html" ends in "tml" and so goes to the game folder, unlike "notes.htm". No dot is needed:
// "mod" alone counts as a module, while "od" is too short to match.
TEST(TargetOfKeyFileTest, ByTheLastThreeCharactersInAnyCase) {
  const struct {
    const char* key_file;
    ContentTarget target;
  } kCases[] = {
      {"a.mod", {"modules\\", false}},
      {"a.HAK", {"hak\\", false}},
      {"a.Bmu", {"music\\", false}},
      {"a.erf", {"erf\\", false}},
      {"a.bik", {"movies\\", false}},
      {"a.bic", {"localvault\\", false}},
      {"Readme.TXT", {"docs\\", true}},
      {"notes.htm", {"docs\\", true}},
      {"page.html", {"", false}},
      {"a.xyz", {"", false}},
      {"mod", {"modules\\", false}},
      {"od", {"", false}},
      {"", {"", false}},
  };
  for (const auto& c : kCases) EXPECT_EQ(TargetOfKeyFile(c.key_file), c.target) << c.key_file;
}

// The manifest name is put in lower case, but the request name keeps "English" as given. Four
// characters are cut whatever they are: "a.hakx" leaves "a.", hence "a..zip", and ".mod" or "mod"
// leaves nothing before the new ending.
TEST(ContentNamesTest, ManifestRequestArchiveAndChecksum) {
  EXPECT_EQ(OptionalContentManifestName("x13", "English"), "xq_x13_english_optional_content.txt");
  EXPECT_EQ(OptionalContentRequestName("x13", "English"), "x13_English_optional_content");
  EXPECT_EQ(PackageArchiveName("mymodule.mod"), "mymodule.zip");
  EXPECT_EQ(PackageChecksumName("Readme.TXT"), "Readme.md5");
  EXPECT_EQ(PackageArchiveName("a.hakx"), "a..zip");
  EXPECT_EQ(PackageArchiveName(".mod"), ".zip");
  EXPECT_EQ(PackageChecksumName("mod"), ".md5");
}

}  // namespace
}  // namespace ravelin
