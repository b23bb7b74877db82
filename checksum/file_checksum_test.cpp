#include "checksum/file_checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

constexpr char kAbcLower[] = "900150983cd24fb0d6963f7d28e17f72";
constexpr char kAbcUpper[] = "900150983CD24FB0D6963F7D28E17F72";
constexpr char kCouldNotOpen[] = "Could not open file.";

class FileChecksumTest : public ::testing::Test {
 protected:
  FileChecksumTest() {
    folder_.WriteFile("abc.bin", "abc");
    folder_.WriteFile("empty.bin", "");
    folder_.MakeFolder("folder");
    // 61 whole blocks of 16384 bytes and 660 more.
    folder_.WriteFile("million.bin", std::string(1000000, 'a'));
  }

  test_support::TempFolder folder_;
};

TEST_F(FileChecksumTest, VerifyComparesTheFirst32DigitsOrSkips) {
  struct Case {
    std::string file;
    std::string expected;
    int result;
    std::string computed;
  };
  const std::string kMissing = "missing.bin";
  const Case kCases[] = {
      {"abc.bin", kAbcLower, 1, kAbcUpper},
      {"abc.bin", kAbcUpper, 1, kAbcUpper},
      {"abc.bin", "900150983Cd24fB0d6963F7D28E17f72", 1, kAbcUpper},
      {"abc.bin", std::string(kAbcLower) + " *abc.bin\r\n", 1, kAbcUpper},
      {"abc.bin", std::string(kAbcLower) + "00", 1, kAbcUpper},
      {"million.bin", "7707D6AE4E027C70EEA2A935C2296F21", 1, "7707D6AE4E027C70EEA2A935C2296F21"},
      {"empty.bin", "d41d8cd98f00b204e9800998ecf8427e", 1, "D41D8CD98F00B204E9800998ECF8427E"},
      // The digests differ: in the last digit, in the first one.
      {"abc.bin", "900150983cd24fb0d6963f7d28e17f73", 0, kAbcUpper},
      {"abc.bin", "a00150983cd24fb0d6963f7d28e17f72", 0, kAbcUpper},
      {"empty.bin", kAbcLower, 0, "D41D8CD98F00B204E9800998ECF8427E"},
      // A file that cannot be read fails.
      {kMissing, kAbcLower, 0, kCouldNotOpen},
      {"folder", kAbcLower, 0, kCouldNotOpen},
      // Not a checksum: the check passes without the file being opened, as
      // the missing file shows.
      {kMissing, "", 1, ""},
      {kMissing, "900150983cd24fb0d6963f7d28e17f7", 1, ""},
      {kMissing, std::string(" ") + kAbcLower, 1, ""},
      {kMissing, "900150983cd24fb0d6963f7d28e17f7g", 1, ""},
      {kMissing, "0x0150983cd24fb0d6963f7d28e17f72", 1, ""},
      {kMissing, "900150983cd24fb0 d6963f7d28e17f72", 1, ""},
      {kMissing, std::string(kAbcLower).replace(16, 1, 1, '\0'), 1, ""},
      {"abc.bin", "900150983cd24fb0d6963f7d28e17f7", 1, ""},
  };
  for (const Case& c : kCases) {
    std::string computed = "left over";
    EXPECT_EQ(VerifyFileChecksum(folder_.Path(c.file), c.expected, computed), c.result)
        << c.file << " " << c.expected;
    EXPECT_EQ(computed, c.computed) << c.file << " " << c.expected;
  }
}

TEST_F(FileChecksumTest, ComputeGivesLowerCaseDigits) {
  struct Case {
    std::string file;
    int result;
    std::string computed;
  };
  const Case kCases[] = {
      {"abc.bin", 1, kAbcLower},
      {"empty.bin", 1, "d41d8cd98f00b204e9800998ecf8427e"},
      {"million.bin", 1, "7707d6ae4e027c70eea2a935c2296f21"},
      {"missing.bin", 0, kCouldNotOpen},
      {"folder", 0, kCouldNotOpen},
  };
  for (const Case& c : kCases) {
    std::string computed = "left over";
    EXPECT_EQ(ComputeFileChecksum(folder_.Path(c.file), computed), c.result) << c.file;
    EXPECT_EQ(computed, c.computed) << c.file;
  }
}

// The updater names files as the game's platform does: relative to the game's
// folder, with either separator and in any letter case.
TEST(FileChecksumPathTest, PathsAreTheUpdatersOwn) {
  test_support::TempFolder game(/*enter=*/true);
  game.WriteFile("Temp/Patch.ZIP", "abc");
  std::string computed;
  EXPECT_EQ(VerifyFileChecksum("temp\\patch.zip", kAbcLower, computed), 1);
  EXPECT_EQ(computed, kAbcUpper);
  EXPECT_EQ(ComputeFileChecksum("TEMP/PATCH.zip", computed), 1);
  EXPECT_EQ(computed, kAbcLower);
}

// A read that fails part-way must not pass for the digest of the file: the
// kernel refuses to read this process's unmapped first page.
TEST(FileChecksumReadErrorTest, AFailedReadFailsTheCheck) {
  std::string computed;
  EXPECT_EQ(VerifyFileChecksum("/proc/self/mem", kAbcLower, computed), 0);
  EXPECT_EQ(computed, kCouldNotOpen);
  EXPECT_EQ(ComputeFileChecksum("/proc/self/mem", computed), 0);
  EXPECT_EQ(computed, kCouldNotOpen);
}

}  // namespace
}  // namespace ravelin
