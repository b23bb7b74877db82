/*
 * Checks LzExpandFile against real SZDD files: the external mscompress program packs sample bytes,
 * and the tests expand the result inside a temporary folder. A call is judged by the number it
 * returns (the expanded length or an error constant), by the bytes at the destination and by the
 * set of names left in the folder. Damaged sources are made by cutting or editing a good
 * compressed file, so they rest on the layout of its header. The tests need mscompress installed
 * where they run.
 */
#include "platform/lz_expand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using test_support::ReadWholeFile;
using test_support::RunCommand;
using test_support::TempFolder;
using test_support::WriteWholeFile;
namespace fs = std::filesystem;

// Text with long repeats and random bytes: both kinds of LZSS token.
std::string SampleBytes() {
  // The numbers repeat every 97 lines, which take 10 * 8 + 87 * 9 = 863 bytes. 3000 lines are 30
  // such rounds and 90 lines more, 26690 bytes; with the random ones the sample has 46690 bytes.
  std::string bytes;
  for (int line = 0; line < 3000; ++line) bytes += "line " + std::to_string(line % 97) + "\r\n";
  // The fixed seed gives the same bytes on every run, since the C++ standard defines the output of
  // mt19937.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>(random());
  return bytes;
}

// `original` compressed by Debian's mscompress. It writes a stray byte for
// files below 17 bytes (its expansion no longer matches the declared
// length), so the originals here are longer.
std::string Compressed(const TempFolder& folder, const std::string& original) {
  WriteWholeFile(folder.Path("original.exe"), original);
  test_support::CommandResult result =
      RunCommand("mscompress '" + folder.Path("original.exe") + "'");
  // An EXPECT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(result.status, 0) << result.output;
  std::string compressed = ReadWholeFile(folder.Path("original.exe_"));
  // Both files must go: some callers later compare everything in this folder with an exact set of
  // names.
  fs::remove(folder.Path("original.exe"));
  fs::remove(folder.Path("original.exe_"));
  return compressed;
}

// A set, so that a comparison does not depend on the unspecified order of directory_iterator.
// Subfolders are listed too, but not their contents.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Writes the length little-endian into bytes 10 to 13, so `szdd` must hold at least 14 bytes. For
// 46690 (0xB662) they become 62 B6 00 00.
void SetDeclaredLength(std::string& szdd, uint32_t length) {
  for (int i = 0; i < 4; ++i) szdd[10 + i] = static_cast<char>(length >> (8 * i));
}

TEST(LzExpandTest, ExpandsWhatMscompressWrites) {
  for (const std::string& original : {SampleBytes(), std::string("seventeen bytes!!")}) {
    SCOPED_TRACE(original.size());
    TempFolder folder;
    std::string compressed = Compressed(folder, original);
    folder.WriteFile("piece.ex_", compressed);
    folder.WriteFile("piece.exe", "the old program");

    EXPECT_EQ(LzExpandFile(folder.Path("piece.ex_"), folder.Path("piece.exe")),
              static_cast<int64_t>(original.size()));
    EXPECT_EQ(ReadWholeFile(folder.Path("piece.exe")), original);
    EXPECT_EQ(ReadWholeFile(folder.Path("piece.ex_")), compressed) << "the source stays";
    // An exact set, so a temporary file left behind by the expansion would fail here.
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"piece.ex_", "piece.exe"}));
    EXPECT_NE(fs::status(folder.Path("piece.exe")).permissions() & fs::perms::owner_exec,
              fs::perms::none)
        << "an expanded program can be run";
  }
}

// Every failure leaves the destination as it was and nothing beside it.
TEST(LzExpandTest, DamagedSourcesAreRefusedAndTheDestinationStays) {
  const std::string original = SampleBytes();
  TempFolder scratch;
  const std::string good = Compressed(scratch, original);
  // Stops the test early when the header is not the expected one, since the cases below edit it by
  // offset.
  ASSERT_EQ(good.substr(0, 8), std::string("SZDD\x88\xF0\x27\x33", 8));

  struct Case {
    const char* name;
    std::function<std::string()> source;  // nullopt-like: missing when it throws
    int64_t result;
  };
  // An incomplete header or a wrong signature gives kLzErrorBadInHandle. A good header whose data
  // does not yield exactly the declared length gives kLzErrorRead, and a length above the limit
  // gives kLzErrorGlobalAlloc.
  const Case kCases[] = {
      {"cut in its data", [&] { return good.substr(0, good.size() / 2); }, kLzErrorRead},
      {"cut by its last byte", [&] { return good.substr(0, good.size() - 1); }, kLzErrorRead},
      {"only a header", [&] { return good.substr(0, 14); }, kLzErrorRead},
      {"cut in its header", [&] { return good.substr(0, 10); }, kLzErrorBadInHandle},
      {"empty", [] { return std::string(); }, kLzErrorBadInHandle},
      {"a wrong signature",
       [&] {
         std::string bad = good;
         bad[3] = 'X';
         return bad;
       },
       kLzErrorBadInHandle},
      {"an uncompressed file", [&] { return original; }, kLzErrorBadInHandle},
      {"a declared length one short",
       [&] {
         // The data still expands to 46690 bytes while the header says 46689: the surplus byte is
         // an error, not something to drop quietly.
         std::string bad = good;
         SetDeclaredLength(bad, static_cast<uint32_t>(original.size() - 1));
         return bad;
       },
       kLzErrorRead},
      {"a declared length one long",
       [&] {
         std::string bad = good;
         SetDeclaredLength(bad, static_cast<uint32_t>(original.size() + 1));
         return bad;
       },
       kLzErrorRead},
      {"a declared length above the limit",
       [&] {
         // The limit plus one must fit in 32 bits, or the cast would wrap to a small length and
         // test something else.
         std::string bad = good;
         SetDeclaredLength(bad, static_cast<uint32_t>(kLzExpandLimit + 1));
         return bad;
       },
       kLzErrorGlobalAlloc},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.WriteFile("piece.ex_", c.source());
    folder.WriteFile("piece.exe", "the old program");
    EXPECT_EQ(LzExpandFile(folder.Path("piece.ex_"), folder.Path("piece.exe")), c.result);
    EXPECT_EQ(ReadWholeFile(folder.Path("piece.exe")), "the old program");
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"piece.ex_", "piece.exe"}));
  }
}

// The failing calls come first, while piece.exe does not exist, so the name check after them shows
// that none of them created it. The last call then proves that the same source was good all along.
TEST(LzExpandTest, MissingSourcesAndUnwritableDestinations) {
  TempFolder folder;
  folder.WriteFile("piece.ex_", Compressed(folder, "a program, 24 bytes long"));
  folder.MakeFolder("in the way");

  EXPECT_EQ(LzExpandFile(folder.Path("missing.ex_"), folder.Path("piece.exe")),
            kLzErrorBadInHandle);
  EXPECT_EQ(LzExpandFile(folder.Path("in the way"), folder.Path("piece.exe")), kLzErrorBadInHandle)
      << "a folder is no source";
  EXPECT_EQ(LzExpandFile(folder.Path("piece.ex_"), folder.Path("no such folder/piece.exe")),
            kLzErrorBadOutHandle);
  EXPECT_EQ(LzExpandFile(folder.Path("piece.ex_"), folder.Path("in the way")),
            kLzErrorBadOutHandle);
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"piece.ex_", "in the way"}));
  EXPECT_TRUE(fs::is_empty(folder.Path("in the way")));

  EXPECT_EQ(LzExpandFile(folder.Path("piece.ex_"), folder.Path("piece.exe")), 24);
  EXPECT_EQ(ReadWholeFile(folder.Path("piece.exe")), "a program, 24 bytes long");
}

}  // namespace
}  // namespace ravelin
