// The patch library and its builder on a small disk of its own (a tmpfs in
// the test's private namespaces): the library measures the game folder's
// disk and takes no more of it than the patch's payloads produce; the
// builder leaves nothing of a patch file it could not write.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <zstd.h>

#include <filesystem>
#include <random>

#include "patchengine/patch_applier.h"
#include "patchengine/patch_builder.h"
#include "patchengine/patch_format.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiny_disk.h"

namespace ravelin::patchengine {
namespace {

using test_support::FileTree;

uint64_t UsedBytes(const std::string& folder) {
  struct statvfs info;
  EXPECT_EQ(statvfs(folder.c_str(), &info), 0);
  return (uint64_t{info.f_blocks} - info.f_bfree) * info.f_frsize;
}

TEST(PatchDiskTest, MeasuresTheGameFoldersDisk) {
  test_support::TinyDisk disk(1024);
  test_support::TempFolder patches;
  test_support::WriteTree(disk.path(), {{"game.exe", "game"}});
  test_support::MakePatch({}, {{"big.bin", test_support::BinaryLike(2 << 20, 3)}},
                          patches.Path("p.rtp"));
  QuietObserver observer;
  EXPECT_EQ(ApplyPatchFile(disk.path(), patches.Path("p.rtp"), observer), ApplyResult::kStopped);
  EXPECT_TRUE(observer.error.starts_with("ept29: Insufficient disk space: 2097152 bytes needed, "))
      << observer.error;
  EXPECT_EQ(test_support::ReadTree(disk.path()), (FileTree{{"game.exe", "game"}}));
}

// Notes the disk's use at every progress report.
class DiskWatcher : public QuietObserver {
 public:
  explicit DiskWatcher(std::string folder) : folder_(std::move(folder)) {}
  bool Progress(uint32_t) override {
    most_used = std::max(most_used, UsedBytes(folder_));
    return true;
  }
  uint64_t most_used = 0;

 private:
  std::string folder_;
};

TEST(PatchDiskTest, ASizeThePayloadDoesNotProduceTakesNoSpace) {
  test_support::TinyDisk disk(64 << 10);
  test_support::TempFolder patches;
  const uint64_t declared = 56 << 20;
  // 1 MiB in a checked frame that does not say its size.
  std::string contents = test_support::BinaryLike(1 << 20, 4);
  std::string frame(ZSTD_compressBound(contents.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  size_t frame_size =
      ZSTD_compress2(context, frame.data(), frame.size(), contents.data(), contents.size());
  ZSTD_freeCCtx(context);
  ASSERT_FALSE(ZSTD_isError(frame_size));
  frame.resize(frame_size);

  std::vector<PatchEntry> entries(1);
  entries[0].operation = Operation::kNew;
  entries[0].path = "big.bin";
  entries[0].new_size = declared;
  entries[0].payload_offset = DirectoryEnd(entries);
  entries[0].payload_size = frame.size();
  test_support::WriteWholeFile(patches.Path("p.rtp"), EncodeDirectory(entries) + frame);

  uint64_t used_before = UsedBytes(disk.path());
  DiskWatcher observer(disk.path());
  EXPECT_EQ(ApplyPatchFile(disk.path(), patches.Path("p.rtp"), observer), ApplyResult::kStopped);
  EXPECT_EQ(observer.error,
            "ept9: Invalid patch file: big.bin: the payload does not match the file's size");
  EXPECT_GT(observer.most_used, used_before);
  EXPECT_LT(observer.most_used - used_before, 8u << 20);
  EXPECT_TRUE(test_support::ReadTree(disk.path()).empty());
}

// A delta made of copies from an old file on another file system (reached
// through a link inside the game folder), which the kernel cannot copy
// from: the copies go through the old file's mapping instead.
TEST(PatchDiskTest, CopiesFromAnOldFileOnAnotherDisk) {
  test_support::TinyDisk game(16 << 10);
  std::filesystem::create_directory(game.Path("store"));
  test_support::TinyDisk store(game.Path("store"), 16 << 10);
  std::string old_file = test_support::BinaryLike(3 << 20, 6);
  std::string new_file = test_support::ScatterEdits(old_file, 12, 7);
  test_support::TempFolder patches;
  test_support::MakePatch({{"zarnoth.bin", old_file}}, {{"zarnoth.bin", new_file}},
                          patches.Path("p.rtp"));
  std::vector<PatchEntry> entries =
      test_support::DirectoryOf(test_support::ReadWholeFile(patches.Path("p.rtp")));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].flags & kCopyList);
  test_support::WriteWholeFile(store.Path("real.bin"), old_file);
  std::filesystem::create_symlink("store/real.bin", game.Path("zarnoth.bin"));

  QuietObserver observer;
  EXPECT_EQ(ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer), ApplyResult::kApplied)
      << observer.error;
  EXPECT_FALSE(std::filesystem::is_symlink(game.Path("zarnoth.bin")));
  EXPECT_EQ(test_support::ReadWholeFile(game.Path("zarnoth.bin")), new_file);
  EXPECT_EQ(test_support::ReadWholeFile(store.Path("real.bin")), old_file);
}

// `size` bytes that do not compress.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The payloads wait on the disk of the patch file until it is written: a
// disk that fills while they are made, or while the patch file is written
// from them, leaves the earlier patch file and nothing else; one that holds
// them has nothing left of them beside the patch file.
TEST(PatchDiskTest, ThePatchBuilderLeavesNothingOfAPatchThatDidNotFit) {
  struct Case {
    const char* name;
    size_t file_size;
    uint64_t disk_kib;
    const char* error;
  };
  const Case cases[] = {
      {"small payloads gathered", 600 << 10, 256, "No space left on device"},
      {"a payload of its own", 1536 << 10, 1024, "No space left on device"},
      {"a large file's payload as it is made", 9 << 20, 4096, "No space left on device"},
      {"the patch file after its payloads", 600 << 10, 1000, "No space left on device"},
      {"room for both", 600 << 10, 2048, nullptr},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    test_support::TinyDisk disk(each.disk_kib);
    test_support::TempFolder old_folder, new_folder;
    test_support::WriteTree(new_folder.path(), {{"a.bin", RandomBytes(each.file_size, 8)},
                                                {"b.txt", std::string(5000, 'b')}});
    test_support::WriteWholeFile(disk.Path("out.rtp"), "an earlier patch");
    uint64_t used_before = UsedBytes(disk.path());
    BuildSummary summary;
    std::string error =
        BuildPatch(old_folder.path(), new_folder.path(), disk.Path("out.rtp"), {}, summary);
    if (each.error) {
      EXPECT_EQ(error, std::string("cannot write the patch file: ") + each.error);
      EXPECT_EQ(test_support::ReadTree(disk.path()), (FileTree{{"out.rtp", "an earlier patch"}}));
      EXPECT_EQ(UsedBytes(disk.path()), used_before);
    } else {
      ASSERT_EQ(error, "");
      EXPECT_EQ(test_support::ReadTree(disk.path()).size(), 1u);
      EXPECT_LT(UsedBytes(disk.path()) - used_before, each.file_size + (64 << 10));
      test_support::TempFolder game;
      QuietObserver observer;
      EXPECT_EQ(ApplyPatchFile(game.path(), disk.Path("out.rtp"), observer), ApplyResult::kApplied)
          << observer.error;
      EXPECT_EQ(test_support::ReadTree(game.path()), test_support::ReadTree(new_folder.path()));
    }
  }
}

}  // namespace
}  // namespace ravelin::patchengine
