/*
 * Expands files onto a disk that is too small and into a folder mounted read-only. Each test
 * checks the error code, that the old destination kept its content, and that no temporary file
 * remains.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "platform/lz_expand.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiny_disk.h"
#include "tests/support/whole_file.h"
#include "tools/compress/szdd_writer.h"

namespace ravelin {
namespace {

using test_support::ReadWholeFile;
using test_support::WriteWholeFile;
namespace fs = std::filesystem;

// Comparing the complete set of names catches a leftover whatever it is called.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The fixed seed makes each run use the same bytes. Random bytes hardly compress and do not repeat
// in a simple pattern.
std::string Noise(size_t size) {
  std::mt19937 random(5);
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(random());
  return bytes;
}

TEST(LzExpandMountTest, AFullDiskIsAWriteErrorAndKeepsTheOldFile) {
  test_support::TempFolder sources;
  // These are 204800 bytes once expanded, which must stay more than the disk below can take, or
  // the write would succeed.
  WriteWholeFile(sources.Path("piece.ex_"), CompressSzdd(Noise(200 << 10)));
  test_support::TinyDisk disk(128);
  WriteWholeFile(disk.Path("piece.exe"), "the old program");

  EXPECT_EQ(LzExpandFile(sources.Path("piece.ex_"), disk.Path("piece.exe")), kLzErrorWrite);
  EXPECT_EQ(ReadWholeFile(disk.Path("piece.exe")), "the old program");
  EXPECT_EQ(Names(disk.path()), std::set<std::string>{"piece.exe"});
}

TEST(LzExpandMountTest, AReadOnlyFolderIsABadOutputHandle) {
  test_support::TempFolder folder;
  WriteWholeFile(folder.Path("piece.ex_"), CompressSzdd("a program"));
  WriteWholeFile(folder.Path("piece.exe"), "the old program");
  // Mounted only after both files are written, since the folder takes no new files from here on.
  test_support::ReadOnlyMount read_only(folder.path());

  EXPECT_EQ(LzExpandFile(folder.Path("piece.ex_"), folder.Path("piece.exe")), kLzErrorBadOutHandle);
  EXPECT_EQ(ReadWholeFile(folder.Path("piece.exe")), "the old program");
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"piece.ex_", "piece.exe"}));
}

}  // namespace
}  // namespace ravelin
