#include "patchengine/copy_list.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <functional>

#include "patchengine/mapped_file.h"
#include "patchengine/patch_applier.h"
#include "patchengine/patch_format.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

using test_support::FileTree;

std::string PlainFrame(const std::string& bytes, int level = 3) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), level));
  return frame;
}

// The frame that the builder's first try makes of `new_file` against
// `old_file`: what a copy list competes with.
std::string ReferringFrame(const std::string& old_file, const std::string& new_file) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 26);
  ZSTD_CCtx_refPrefix(cctx, old_file.data(), old_file.size());
  std::string frame(ZSTD_compressBound(new_file.size()), '\0');
  frame.resize(ZSTD_compress2(cctx, frame.data(), frame.size(), new_file.data(), new_file.size()));
  ZSTD_freeCCtx(cctx);
  return frame;
}

// A large file with scattered small edits and one inserted run of new bytes
// becomes a copy list, far smaller than a frame, which pays for each of its
// blocks; the library makes the new file from it.
TEST(CopyListTest, BuilderSendsFewChangesAsACopyList) {
  const std::string old_file = test_support::BinaryLike(24 << 20, 21);
  std::string new_file = test_support::ScatterEdits(old_file, 30, 22);
  new_file.insert(new_file.size() / 3, test_support::BinaryLike(8 << 10, 23));
  const FileTree old_tree = {{"main.bin", old_file}};
  const FileTree new_tree = {{"main.bin", new_file}};
  test_support::TempFolder game, patches;
  std::string patch = patches.Path("p.rtp");
  test_support::MakePatch(old_tree, new_tree, patch);

  std::vector<PatchEntry> entries = test_support::DirectoryOf(test_support::ReadWholeFile(patch));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].flags, kReferencesOldFile | kCopyList);
  size_t frame = ReferringFrame(old_file, new_file).size();
  // Each of the frame's blocks costs several bytes; the copy list nothing.
  EXPECT_LT(entries[0].payload_size + 8 * (new_file.size() >> 17), frame);

  test_support::WriteTree(game.path(), old_tree);
  QuietObserver observer;
  ASSERT_EQ(ApplyPatchFile(game.path(), patch, observer), ApplyResult::kApplied) << observer.error;
  EXPECT_TRUE(test_support::ReadTree(game.path()) == new_tree);
}

// A part of the new file repeated later in it is copied from the old file
// both times, even where zstd finds the nearer, new, bytes.
TEST(CopyListTest, RepeatsInTheNewFileAreCopiedFromTheOldOne) {
  const std::string old_file = test_support::BinaryLike(6 << 20, 24);
  std::string new_file = old_file;
  new_file.insert(4 << 20, old_file.substr(3 << 20, 512 << 10));
  new_file = test_support::ScatterEdits(new_file, 4, 25);
  test_support::TempFolder game, patches;
  std::string patch = patches.Path("p.rtp");
  test_support::MakePatch({{"main.bin", old_file}}, {{"main.bin", new_file}}, patch);
  std::vector<PatchEntry> entries = test_support::DirectoryOf(test_support::ReadWholeFile(patch));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].flags, kReferencesOldFile | kCopyList);
  EXPECT_LT(entries[0].payload_size, 1000u);
  test_support::WriteTree(game.path(), {{"main.bin", old_file}});
  QuietObserver observer;
  ASSERT_EQ(ApplyPatchFile(game.path(), patch, observer), ApplyResult::kApplied) << observer.error;
  EXPECT_TRUE(test_support::ReadTree(game.path()) == (FileTree{{"main.bin", new_file}}));
}

// Copy lists made by hand against an old file of each size (decoded in
// memory, or written through a mapping): the good one applies, every
// damaged one is refused with the reason, naming the file, and leaves the
// folder as it was.
TEST(CopyListTest, RefusesDamagedCopyLists) {
  const std::string kLiterals = "literal text";
  struct Payload {
    std::vector<CopyInstruction> instructions;
    std::string frame;
    std::string raw;          // when set, the payload instead
    int64_t size_change = 0;  // to the declared new size
  };
  struct Case {
    std::string name;
    std::function<void(Payload&, uint64_t old_size)> damage;
    std::string error;  // after "ept9: Invalid patch file: file.bin: "; empty when it applies
  };
  const Case cases[] = {
      {"good", [](Payload&, uint64_t) {}, ""},
      {"copy past the old file's end",
       [](Payload& p, uint64_t) { p.instructions[1].copy_length += 1; },
       "the copy list copies from outside the old file"},
      {"copy before the old file's start",
       [](Payload& p, uint64_t) { p.instructions[1].source = UINT64_MAX - 4; },
       "the copy list copies from outside the old file"},
      {"copy length wraps around",
       [](Payload& p, uint64_t) { p.instructions[1].copy_length = UINT64_MAX - 10; },
       "the copy list copies from outside the old file"},
      {"lengths short of the new size", [](Payload& p, uint64_t) { p.size_change = 1; },
       "the copy list makes less than the file's size"},
      {"lengths beyond the new size", [](Payload& p, uint64_t) { p.size_change = -1; },
       "the copy list makes more than the file's size"},
      {"position of an empty copy",
       [](Payload& p, uint64_t) {
         // The builder writes no position for an empty copy: this one by hand.
         std::string list = EncodeCopyList(p.instructions, "");
         ASSERT_LT(list[0], 0x7d);
         p.raw =
             static_cast<char>(list[0] + 3) + list.substr(1) + std::string("\0\0\x02", 3) + p.frame;
       },
       "the copy list gives a position to an empty copy"},
      {"literal frame cut short", [](Payload& p, uint64_t) { p.frame.pop_back(); },
       "the literals of the copy list are cut off"},
      {"literal frame of another size",
       [&](Payload& p, uint64_t) { p.frame = PlainFrame(kLiterals + "!"); },
       "the literals of the copy list are not a zstd frame of their size"},
      {"literal bytes changed",
       [&](Payload& p, uint64_t) {
         size_t at = p.frame.find(kLiterals);
         ASSERT_NE(at, std::string::npos);
         p.frame[at] = 'L';
       },
       "the new file does not match its check value"},
      {"bytes after the literal frame", [](Payload& p, uint64_t) { p.frame += "x"; },
       "the copy list has bytes after its literals"},
      {"instructions cut off", [](Payload& p, uint64_t) { p.raw = std::string("\x05\x01", 2); },
       "the copy list is cut off"},
      {"varint of more than 64 bits",
       [](Payload& p, uint64_t) { p.raw = "\x0b" + std::string(10, '\x80') + "\x01"; },
       "an instruction of the copy list is cut off or too long"},
  };
  for (uint64_t old_size : {uint64_t{5000}, uint64_t{3} << 20}) {
    const std::string old_file = test_support::BinaryLike(old_size, 31);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(old_size) + ": " + c.name);
      // The first 1000 bytes, the literals, then the old file from 2000 on.
      Payload p{
          {{0, 1000, 0}, {kLiterals.size(), old_size - 2000, 2000}}, PlainFrame(kLiterals, 1), {}};
      c.damage(p, old_size);
      const std::string new_file = old_file.substr(0, 1000) + kLiterals + old_file.substr(2000);
      std::string payload = p.raw.empty() ? EncodeCopyList(p.instructions, p.frame) : p.raw;
      PatchEntry entry{Operation::kDelta, kReferencesOldFile | kCopyList, "file.bin", old_size};
      entry.old_check = CheckValueOf(old_file.data(), old_file.size());
      entry.new_size = new_file.size() + p.size_change;
      entry.new_check = CheckValueOf(new_file.data(), new_file.size());
      entry.payload_offset = DirectoryEnd({entry});
      entry.payload_size = payload.size();
      test_support::TempFolder game, patches;
      test_support::WriteWholeFile(patches.Path("p.rtp"), EncodeDirectory({entry}) + payload);
      test_support::WriteTree(game.path(), {{"file.bin", old_file}});
      QuietObserver observer;
      ApplyResult result = ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer);
      if (c.error.empty()) {
        EXPECT_EQ(result, ApplyResult::kApplied) << observer.error;
        EXPECT_TRUE(test_support::ReadTree(game.path()) == (FileTree{{"file.bin", new_file}}));
      } else {
        EXPECT_EQ(result, ApplyResult::kStopped);
        EXPECT_EQ(observer.error, "ept9: Invalid patch file: file.bin: " + c.error);
        EXPECT_TRUE(test_support::ReadTree(game.path()) == (FileTree{{"file.bin", old_file}}));
      }
    }
  }
}

// The walk on its own: what the sink receives, in order, and a sink's error
// ends the walk with it.
TEST(CopyListTest, WalksInOrderAndStopsWhenTheSinkFails) {
  const std::string old_file = test_support::BinaryLike(3 << 20, 41);
  // Copies that go backward, forward and repeat, between literals.
  std::vector<CopyInstruction> instructions = {
      {0, 2 << 20, 1 << 20}, {3, 100, 0}, {0, 100, 0}, {2, 5, (3 << 20) - 5}};
  std::string expected = old_file.substr(1 << 20, 2 << 20) + "abc" + old_file.substr(0, 100) +
                         old_file.substr(0, 100) + "de" + old_file.substr((3 << 20) - 5);
  std::string payload = EncodeCopyList(instructions, PlainFrame("abcde"));
  auto bytes = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(CheckCopyList(bytes(payload), old_file.size(), expected.size()), "");

  struct Recorder : CopyListSink {
    const std::string* old_file = nullptr;
    std::string written;
    int calls = 0;
    int fail_at = 0;
    MaybeError Literals(const uint8_t* data, size_t size) override {
      written.append(reinterpret_cast<const char*>(data), size);
      return Called();
    }
    MaybeError Copy(uint64_t source, uint64_t length) override {
      written += old_file->substr(source, length);
      return Called();
    }
    MaybeError Called() {
      if (++calls == fail_at) return PatchError{PatchErrorNumber::kWriteFailure, "x"};
      return std::nullopt;
    }
  };
  Recorder all;
  all.old_file = &old_file;
  EXPECT_EQ(WalkCopyList(bytes(payload), old_file.size(), expected.size(), "f", all), std::nullopt);
  EXPECT_TRUE(all.written == expected);

  Recorder failing;
  failing.old_file = &old_file;
  failing.fail_at = 2;
  MaybeError error = WalkCopyList(bytes(payload), old_file.size(), expected.size(), "f", failing);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number, PatchErrorNumber::kWriteFailure);
  EXPECT_EQ(failing.calls, 2);
}

}  // namespace
}  // namespace ravelin::patchengine
