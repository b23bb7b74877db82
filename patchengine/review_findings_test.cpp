// Cases found in review. Each test states the behaviour the library promises
// and fails while the fault it names is there.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <string>

#include "patchengine/mapped_file.h"
#include "patchengine/patch_applier.h"
#include "patchengine/patch_builder.h"
#include "patchengine/patch_format.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

using testing::FileTree;

std::string OldBytes() {
  std::string bytes(64, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

// The old file with bytes 10 to 14 replaced by `x`: chosen so that the new
// file built from it has the same zstd content checksum (the low 32 bits of
// its XXH64) as the right one.
std::string DamagedOldBytes(uint64_t x) {
  std::string bytes = OldBytes();
  for (int b = 0; b < 5; ++b) bytes[10 + b] = static_cast<char>(x >> (8 * b));
  return bytes;
}
constexpr uint64_t kSameChecksum = 2532832422;

std::string DeltaFrame(const std::string& old_file, const std::string& new_file) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_refPrefix(cctx, old_file.data(), old_file.size());
  std::string frame(ZSTD_compressBound(new_file.size()), '\0');
  size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), new_file.data(), new_file.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  return frame;
}

// An old file of the old size is no longer checked before its delta, and a
// delta that is a zstd frame is verified only by the frame's 32-bit content
// checksum, never by the entry's 64-bit check value: an old file of other
// contents that builds a new file with the same 32-bit checksum is accepted,
// and a wrong file is swapped in and reported as applied.
TEST(ReviewFindingsTest, AnOldFileOfOtherContentsNeverGivesAWrongNewFile) {
  const std::string old_file = OldBytes();
  const std::string new_file = "XY" + old_file;
  const std::string damaged = DamagedOldBytes(kSameChecksum);
  const std::string frame = DeltaFrame(old_file, new_file);

  // The premise: the frame decodes from the damaged old file, checksum and
  // all, into another file than the new one.
  {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ZSTD_DCtx_refPrefix(dctx, damaged.data(), damaged.size());
    std::string out(new_file.size(), '\0');
    size_t got = ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
    ZSTD_freeDCtx(dctx);
    ASSERT_FALSE(ZSTD_isError(got)) << ZSTD_getErrorName(got);
    ASSERT_EQ(out, "XY" + damaged);
    ASSERT_NE(out, new_file);
  }

  PatchEntry entry{Operation::kDelta, kReferencesOldFile, "game.dat", old_file.size()};
  entry.old_check = CheckValueOf(old_file.data(), old_file.size());
  entry.new_size = new_file.size();
  entry.new_check = CheckValueOf(new_file.data(), new_file.size());
  entry.payload_size = frame.size();
  entry.payload_offset = DirectoryEnd({entry});
  testing::TempFolder game, patches;
  testing::WriteWholeFile(patches.Path("p.rtp"), EncodeDirectory({entry}) + frame);

  testing::WriteTree(game.path(), {{"game.dat", damaged}});
  QuietObserver observer;
  ApplyResult result = ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer);
  FileTree after = testing::ReadTree(game.path());
  EXPECT_EQ(result, ApplyResult::kStopped);
  EXPECT_EQ(observer.error, "ept36: Old file has unexpected contents: game.dat");
  EXPECT_TRUE(after == (FileTree{{"game.dat", damaged}}))
      << "the folder now holds a file whose check value is not the entry's: "
      << (after["game.dat"] == "XY" + damaged ? "the new file built from the damaged old one"
                                              : "something else");
}

// BuildOptions::format_version: "an older one leaves out what it cannot
// carry ... for libraries that read only that one". A library that reads
// formats 1 and 2 refuses the copy-list flag with error 8, so a patch in an
// older format must not use it.
TEST(ReviewFindingsTest, AnOlderFormatCarriesNoCopyList) {
  const std::string old_file = testing::BinaryLike(2 << 20, 7);
  std::string new_file = old_file;
  new_file[1000] ^= 1;
  new_file[1500000] ^= 1;
  testing::TempFolder old_dir, new_dir, out;
  testing::WriteTree(old_dir.path(), {{"big.bif", old_file}});
  testing::WriteTree(new_dir.path(), {{"big.bif", new_file}});
  for (uint16_t version : {uint16_t{1}, uint16_t{2}}) {
    SCOPED_TRACE(version);
    BuildOptions options;
    options.format_version = version;
    options.threads = 1;
    BuildSummary summary;
    ASSERT_EQ(BuildPatch(old_dir.path(), new_dir.path(), out.Path("p.rtp"), options, summary), "");
    for (const PatchEntry& entry :
         testing::DirectoryOf(testing::ReadWholeFile(out.Path("p.rtp")))) {
      EXPECT_EQ(entry.flags & kCopyList, 0) << entry.path;
    }
  }
}


// The old file is read through a mapping while its delta is decoded (with
// no check before it, when it has the old size): a file that another
// program shortens meanwhile must end the run with an error, not kill the
// process that loaded the library with SIGBUS.
TEST(ReviewFindingsDeathTest, AnOldFileThatShrinksDuringItsDeltaEndsTheRunWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string old_file = testing::BinaryLike(6 << 20, 8);
  std::string new_file = old_file;
  new_file[100] ^= 1;
  new_file.insert(3 << 20, "inserted");
  testing::TempFolder game, patches;
  testing::MakePatch({{"big.bif", old_file}}, {{"big.bif", new_file}}, patches.Path("p.rtp"));
  ASSERT_EQ(testing::DirectoryOf(testing::ReadWholeFile(patches.Path("p.rtp")))[0].flags,
            kReferencesOldFile | kCopyList);
  testing::WriteTree(game.path(), {{"big.bif", old_file}});
  struct Shrinking : QuietObserver {
    std::string path;
    bool Progress(uint32_t position) override {
      if (position > 0 && position < kProgressEnd) truncate(path.c_str(), 4096);
      return true;
    }
  };
  EXPECT_EXIT(
      {
        Shrinking observer;
        observer.path = game.Path("big.bif");
        ApplyResult result = ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer);
        _exit(result == ApplyResult::kStopped && !observer.error.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravelin::patchengine
