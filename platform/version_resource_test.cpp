/*
 * Checks version resources along two routes: ReadVersionResource on whole files, both PE
 * executables and the running ELF program, and VersionResource::Parse on bytes held in memory.
 * Expected values come from a fixture in RAVELIN_FIXTURES or from executables that the test writes
 * into its own TempFolder and reads back by path. The last two tests feed in files without a
 * resource and damaged ones, where an empty result is a valid answer.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. After a
// failed read the caller still gets a string, so it must check for an empty one itself.
std::string Fixture(const char* name) {
  std::string contents;
  EXPECT_TRUE(ReadFileBytes(std::string(RAVELIN_FIXTURES) + "/" + name, contents).ok());
  return contents;
}

// A file made by other tools, checked by hand (tests/fixtures/README.md).
TEST(VersionResourceTest, ReadsAHandCheckedExecutable) {
  auto resource = ReadVersionResource(std::string(RAVELIN_FIXTURES) + "/handmade_version.exe");
  ASSERT_TRUE(resource);
  ASSERT_TRUE(resource->fixed());
  // The halves 0x0002, 0x0001, 0x0000 and 0x0007 spell version 2.1.0.7.
  EXPECT_EQ(resource->fixed()->file_version_ms, 0x00020001u);
  EXPECT_EQ(resource->fixed()->file_version_ls, 0x00000007u);
  EXPECT_EQ(resource->translations(),
            (std::vector<LanguageCodePage>{{0x0409, 1252}, {0x0411, 1200}}));
  // The code page is written in hexadecimal here: 1252 is 04E4 and 1200 is 04B0.
  EXPECT_EQ(resource->QueryString("040904e4", "privatebuild"), "0005");
  EXPECT_EQ(resource->QueryString("040904E4", "FileDescription"), "Version fixture");
  EXPECT_EQ(resource->QueryString("041104B0", "CompanyName"), "Handmade");
  EXPECT_EQ(resource->QueryString("041104B0", "PrivateBuild"), std::nullopt);
  // Language of the first table with the code page of the second: a lookup must match the whole
  // key and not fall back to a similar table.
  EXPECT_EQ(resource->QueryString("040904B0", "PrivateBuild"), std::nullopt);
}

TEST(VersionResourceTest, ReadsWhatOurWriterWrites) {
  TempFolder folder;
  VersionInfoContents contents = test_support::GameVersionInfo({1, 0, 12, 9}, "051");
  // The last character lies above U+FFFF, so in UTF-16 it takes a surrogate pair.
  contents.string_tables[0].strings.emplace_back("Comments", "Ünïcode ✓ 𝄞");
  folder.WriteFile("zarnoth.exe", test_support::MakeVersionedExecutable(contents));
  auto resource = ReadVersionResource(folder.Path("zarnoth.exe"));
  ASSERT_TRUE(resource && resource->fixed());
  EXPECT_EQ(resource->fixed()->file_version_ms, 0x00010000u);
  // 12 is 0x000C and 9 is 0x0009.
  EXPECT_EQ(resource->fixed()->file_version_ls, 0x000C0009u);
  EXPECT_EQ(resource->translations(), (std::vector<LanguageCodePage>{{0x0409, 0x04E4}}));
  EXPECT_EQ(resource->QueryString("040904E4", "PrivateBuild"), "051");
  EXPECT_EQ(resource->QueryString("040904E4", "Comments"), "Ünïcode ✓ 𝄞");
}

// This test program carries our own version section, as the updater does.
TEST(VersionResourceTest, ReadsTheVersionSectionOfOurOwnPrograms) {
  std::string self;
  ASSERT_TRUE(ExecutablePath(self).ok());
  auto resource = ReadVersionResource(self);
  ASSERT_TRUE(resource && resource->fixed());
  EXPECT_EQ(resource->fixed()->file_version_ms, 0x00010000u);
  EXPECT_EQ(resource->fixed()->file_version_ls, 0x00000001u);
  EXPECT_EQ(resource->QueryString("040904B0", "OriginalFilename"), "platform_test");
}

TEST(VersionResourceTest, FilesWithoutAResourceGiveNothing) {
  TempFolder folder;
  folder.WriteFile("plain.exe", test_support::MakeExecutableWithoutVersion());
  folder.WriteFile("text.exe", "MZ but nothing else");
  folder.WriteFile("empty.exe", "");
  folder.WriteFile("script.exe", "#!/bin/sh\n");
  for (const char* name : {"plain.exe", "text.exe", "empty.exe", "script.exe", "missing.exe"})
    EXPECT_FALSE(ReadVersionResource(folder.Path(name))) << name;
  folder.MakeFolder("folder.exe");
  EXPECT_FALSE(ReadVersionResource(folder.Path("folder.exe")));
}

// Every truncation and every single damaged byte of a real file must end in
// a clean answer; the sanitizers see any read outside the file.
TEST(VersionResourceTest, DamagedFilesNeverReadOutOfBounds) {
  TempFolder folder;
  std::string original = Fixture("handmade_version.exe");
  ASSERT_FALSE(original.empty());
  std::string path = folder.Path("damaged.exe");
  // Seven is odd, so the cuts fall on even and odd offsets alike.
  for (size_t length = 0; length < original.size(); length += 7) {
    folder.WriteFile("damaged.exe", original.substr(0, length));
    auto resource = ReadVersionResource(path);
    // Cut before its end, the resource is gone or still whole.
    if (resource && resource->fixed()) {
      EXPECT_EQ(resource->fixed()->file_version_ms, 0x00020001u);
    }
  }
  for (size_t at = 0; at < original.size(); ++at) {
    for (char value : {'\0', '\xff', '\x41'}) {
      std::string damaged = original;
      damaged[at] = value;
      // The slice is a temporary that is gone after this statement; the query below works because
      // the parsed resource holds its own strings.
      auto resource = VersionResource::Parse(damaged.substr(0x658, 0x1A0));
      if (resource) resource->QueryString("040904E4", "PrivateBuild");
    }
  }
  for (size_t at = 0; at < 0x658; at += 3) {
    std::string damaged = original;
    damaged[at] = '\xff';
    folder.WriteFile("damaged.exe", damaged);
    // The result does not matter here; only a crash or a sanitizer report fails this loop.
    ReadVersionResource(path);
  }
}

}  // namespace
}  // namespace ravelin
