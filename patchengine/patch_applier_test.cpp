/*
 * Runs patches end to end on real temporary folders: it builds a patch from two small file trees,
 * applies it, then compares the folder and the observer's reports with what is expected. The
 * fixture tests start from a fresh patch and old folder and record the reports as short strings,
 * so that call order, stop points and error texts can be checked as one list. They cover success,
 * repetition, failures, stops and a locked folder. The decode tests feed the run unusual zstd
 * frames and altered old files. The format tests look at permissions and emptied folders, which a
 * comparison of file contents cannot show.
 */
#include "patchengine/patch_applier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // for the frame header
#include <zstd.h>

#include <filesystem>

#include "patchengine/mapped_file.h"
#include "patchengine/patch_builder.h"
#include "patchengine/patch_format.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

using test_support::FileTree;

// Keeps the run's reports as text, a run of progress reports as one "5".
class RecordingObserver : public PatchObserver {
 public:
  // Stops the run at the report with this index (0 = the file count).
  int stop_at = -1;
  std::vector<std::string> reports;
  // Emptied only in FileDone, so progress reported before the first file starts belongs to the
  // same rising sequence as that file's own progress.
  std::vector<uint32_t> positions;

  bool FileCount(uint32_t count) override { return Add("6 " + std::to_string(count)); }
  bool FileStarted(const std::string& name) override { return Add("7 " + name); }
  bool Progress(uint32_t position) override {
    // Strictly greater: reporting the same position twice fails the test just as going backwards
    // does.
    EXPECT_TRUE(positions.empty() || position > positions.back());
    positions.push_back(position);
    // Later progress of the same run is neither recorded nor counted, so a stop_at that lands on a
    // "5" stops at the first progress report of that run.
    if (!reports.empty() && reports.back() == "5") return true;
    return Add("5");
  }
  bool FileDone() override {
    // A file must have reached the end of its progress before it is reported done, even one that
    // is empty or only deleted.
    EXPECT_EQ(positions.back(), kProgressEnd);
    EXPECT_LE(positions.size(), 300u);
    positions.clear();
    return Add("8");
  }
  void Error(const std::string& text) override { Add("3 " + text); }

 private:
  // The index of the new report is the size after the push less one, so stop_at = 0 refuses the
  // first report, and the default of -1 matches none and lets the run go on.
  bool Add(std::string report) {
    reports.push_back(std::move(report));
    return static_cast<int>(reports.size()) - 1 != stop_at;
  }
};

const std::string kBig = test_support::BinaryLike(3 << 20, 1);

// An old and a new game folder with every kind of change.
FileTree OldGame() {
  return {{"zarnoth.exe", kBig},
          {"dialog.tlk", "talk table 1.03"},
          {"data/chitin.key", test_support::BinaryLike(5000, 2)},
          {"data/old.bif", "to be removed"},
          {"readme.txt", "unchanged"}};
}

// Against OldGame this makes six patch entries: three changed files, two new ones and one
// deletion. readme.txt is the same in both trees and gets no entry, which is why runs report "6
// 6". Tests below depend on that count and on the order of the entries, so a change here has to be
// carried through to them.
FileTree NewGame() {
  return {{"zarnoth.exe", test_support::ScatterEdits(kBig, 40, 3)},
          {"dialog.tlk", "talk table 1.04, longer"},
          {"data/chitin.key", test_support::BinaryLike(5000, 2) + "more"},
          {"readme.txt", "unchanged"},
          {"override/new/empty.2da", ""},
          {"override/new/spell.2da", std::string(100000, 'z')}};
}

class PatchApplierTest : public ::testing::Test {
 protected:
  // Each test starts with a valid patch and the old tree in place, and then damages or alters one
  // of them.
  void SetUp() override {
    test_support::MakePatch(OldGame(), NewGame(), patch_path_);
    test_support::WriteTree(game_.path(), OldGame());
  }

  std::string ReadPatch() const { return test_support::ReadWholeFile(patch_path_); }
  void WritePatch(const std::string& bytes) const {
    test_support::WriteWholeFile(patch_path_, bytes);
  }

  // Edits the patch's directory and writes it back with its payloads.
  template <typename Edit>
  void EditDirectory(Edit edit) const {
    std::string patch = ReadPatch();
    std::vector<PatchEntry> entries = test_support::DirectoryOf(patch);
    std::vector<std::string> payloads;
    // Payloads are cut out by their old offsets before the edit, since those offsets no longer
    // hold once the directory changes its length. They are matched to entries by index, so an edit
    // may change fields but must not add, remove or reorder entries.
    for (const PatchEntry& entry : entries) {
      payloads.push_back(patch.substr(entry.payload_offset, entry.payload_size));
    }
    edit(entries);
    // Taken after the edit, because a changed path can move the end of the directory.
    uint64_t offset = DirectoryEnd(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      // Payloads are laid end to end behind the directory, and an entry without one gets offset 0.
      // With a directory ending at 200 and payloads of 10, 0 and 5 bytes, the offsets are 200, 0
      // and 210.
      entries[i].payload_offset = payloads[i].empty() ? 0 : offset;
      offset += payloads[i].size();
    }
    std::string rewritten = EncodeDirectory(entries);
    for (const std::string& payload : payloads) rewritten += payload;
    WritePatch(rewritten);
  }

  ApplyResult Apply(const ApplyOptions& options = {}) {
    return ApplyPatchFile(game_.path(), patch_path_, observer_, options);
  }

  test_support::TempFolder game_;
  test_support::TempFolder elsewhere_;
  // The patch lies outside the game folder, so it never shows up in a tree comparison. The
  // initializer uses elsewhere_, which therefore has to be declared first.
  std::string patch_path_ = elsewhere_.Path("game.rtp");
  RecordingObserver observer_;
};

TEST_F(PatchApplierTest, TurnsTheOldFolderIntoTheNewOne) {
  EXPECT_EQ(Apply(), ApplyResult::kApplied);
  EXPECT_EQ(test_support::ReadTree(game_.path()), NewGame());
  // The "5" before the first "7" is progress made before any file starts. New and changed files
  // follow in path order, and the deletion of data/old.bif comes last although its name would sort
  // earlier.
  EXPECT_EQ(observer_.reports, (std::vector<std::string>{"6 6", "5", "7 data/chitin.key",
                                                         "5",   "8", "7 dialog.tlk",
                                                         "5",   "8", "7 override/new/empty.2da",
                                                         "5",   "8", "7 override/new/spell.2da",
                                                         "5",   "8", "7 zarnoth.exe",
                                                         "5",   "8", "7 data/old.bif",
                                                         "5",   "8"}));
}

TEST_F(PatchApplierTest, AgainOnTheNewFolderChangesNothing) {
  ASSERT_EQ(Apply(), ApplyResult::kApplied);
  // The old files the patch was built from are gone by now, so this passes only because files with
  // their new contents, and a deleted file that is already missing, are accepted as done.
  EXPECT_EQ(Apply(), ApplyResult::kApplied);
  EXPECT_EQ(test_support::ReadTree(game_.path()), NewGame());
}

// Folders keep the spelling they have; a changed file takes the patch's.
TEST_F(PatchApplierTest, FindsOldFilesWhateverTheirLetterCase) {
  std::filesystem::rename(game_.Path("data"), game_.Path("DATA"));
  std::filesystem::rename(game_.Path("zarnoth.exe"), game_.Path("ZARNOTH.EXE"));
  ASSERT_EQ(Apply(), ApplyResult::kApplied);
  FileTree expected = NewGame();
  // Only the key under the renamed folder has to move. zarnoth.exe keeps its entry because it is a
  // changed file, and the comparison also proves that no ZARNOTH.EXE is left beside it.
  expected["DATA/chitin.key"] = expected["data/chitin.key"];
  expected.erase("data/chitin.key");
  EXPECT_TRUE(test_support::ReadTree(game_.path()) == expected);
}

// Every failure leaves the folder exactly as it was, down to the last file.
TEST_F(PatchApplierTest, FailuresChangeNothing) {
  // One way to make a run fail: prepare spoils the patch or the folder, options spoil the
  // surroundings, and error is the exact text expected, without the "3 " the observer puts before
  // it.
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
    ApplyOptions options = {};
  };
  std::string patch = ReadPatch();
  // Every new file of the patch, written beside the old ones.
  uint64_t needed = 0;
  // The unchanged readme.txt has no entry and needs no space. Changed files count in full, since
  // the new copy exists beside the old one until the swap.
  for (const auto& [name, contents] : NewGame())
    needed += name == "readme.txt" ? 0 : contents.size();
  const Case cases[] = {
      {"old file missing", [&] { std::filesystem::remove(game_.Path("zarnoth.exe")); },
       "ept15: Old file does not exist: zarnoth.exe"},
      {"old file of another version",
       [&] {
         // The same 3 MiB size as the real old file, so the size gives nothing away and the
         // mismatch has to be found through the contents. The dialog.tlk case below covers a
         // differing size.
         test_support::WriteWholeFile(game_.Path("zarnoth.exe"),
                                      test_support::BinaryLike(3 << 20, 9));
       },
       "ept36: Old file has unexpected contents: zarnoth.exe"},
      {"old file of another size",
       [&] { test_support::WriteWholeFile(game_.Path("dialog.tlk"), "x"); },
       "ept36: Old file has unexpected contents: dialog.tlk"},
      {"file to delete changed",
       [&] { test_support::WriteWholeFile(game_.Path("data/old.bif"), "to be removed!"); },
       "ept36: Old file has unexpected contents: data/old.bif"},
      {"no patch file", [&] { std::filesystem::remove(patch_path_); },
       "ept6: Cannot find patch file: " + patch_path_},
      {"truncated", [&] { WritePatch(patch.substr(0, patch.size() / 2)); },
       "ept9: Invalid patch file: a payload lies outside the file: zarnoth.exe"},
      {"wrong version", [&] { WritePatch(patch.substr(0, 8) + '\x07' + patch.substr(9)); },
       "ept8: Incompatible patch file: format version 7, this library reads 1 to 3"},
      {"payload damaged",
       [&] {
         // The last payload's closing checksum.
         std::string damaged = patch;
         // A checked zstd frame ends in a four-byte checksum, and the second byte from the end
         // lies inside it. The compressed blocks stay intact, so the failure comes from the
         // checksum comparison alone.
         damaged[damaged.size() - 2] ^= 0x10;
         WritePatch(damaged);
       },
       "ept9: Invalid patch file: zarnoth.exe: Restored data doesn't match checksum"},
      {"path leaves the folder",
       [&] { EditDirectory([](auto& entries) { entries[1].path = "../dialog.tlk"; }); },
       "ept9: Invalid patch file: a file name leaves the folder"},
      {"a name of the library's own",
       [&] { EditDirectory([](auto& entries) { entries[1].path = "data/.Ravelin-new.2"; }); },
       "ept9: Invalid patch file: a file name is reserved for the patch library: "
       "data/.Ravelin-new.2"},
      {"absolute path",
       [&] { EditDirectory([](auto& entries) { entries[1].path = "/tmp/dialog.tlk"; }); },
       "ept9: Invalid patch file: a file name leaves the folder"},
      {"payload of another file",
       [&] {
         // Entries 2 and 3 are empty.2da and spell.2da. After the swap empty.2da claims 100000
         // bytes that its payload does not hold, and it is the first of the two to be read, so the
         // error names it.
         EditDirectory([](auto& entries) { std::swap(entries[2].new_size, entries[3].new_size); });
       },
       "ept9: Invalid patch file: override/new/empty.2da: the payload is not a checked zstd frame "
       "of the file's size"},
      {"disk too full",
       [] {},
       "ept29: Insufficient disk space: " + std::to_string(needed) + " bytes needed, 1000 free",
       {[](const std::string&) -> uint64_t { return 1000; }, nullptr}},
      {"journal cannot be switched to the swap",
       [] {},
       "ept33: Failure creating temporary file: " + game_.Path(".ravelin-patch-journal.tmp") +
           " (File exists)",
       {nullptr,
        [&](std::string_view point) {
          // By this point the new files have been written, so the case shows that a failure just
          // before the swap still cleans them up. A directory under the temporary journal's name
          // makes creating that file fail with "File exists".
          if (point == "staged 6")
            std::filesystem::create_directory(game_.Path(".ravelin-patch-journal.tmp"));
        }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Patch and tree are restored for every case, since the case before may have damaged either
    // one.
    WritePatch(patch);
    test_support::WriteTree(game_.path(), OldGame());
    c.prepare();
    // Taken after prepare, so the damage a case does on purpose is part of what must remain
    // unchanged.
    FileTree before = test_support::ReadTree(game_.path());
    observer_ = RecordingObserver();
    EXPECT_EQ(Apply(c.options), ApplyResult::kStopped);
    EXPECT_EQ(observer_.reports.back(), "3 " + c.error);
    EXPECT_EQ(test_support::ReadTree(game_.path()), before);
    // ReadTree lists files only, so a leftover empty folder would slip past the comparison above
    // and needs its own check.
    EXPECT_FALSE(std::filesystem::exists(game_.Path("override")));
    EXPECT_FALSE(std::filesystem::exists(game_.Path(".ravelin-patch-journal")));
    // Clears the directory planted by the journal case; for the other cases there is nothing to
    // remove and the call does nothing.
    std::filesystem::remove(game_.Path(".ravelin-patch-journal.tmp"));
  }
}

// The 20 stop points are two reports before the files plus three for each of six files. The last,
// index 19, is the "8" of data/old.bif: every file has been handled by then, but the swap has not
// begun, so even this stop leaves the old tree.
TEST_F(PatchApplierTest, AStopFromTheCallerChangesNothing) {
  // The count, the plan's 5, then each file's 7, 5 and 8: stop at each of
  // them in turn.
  for (int stop_at = 0; stop_at < 20; ++stop_at) {
    SCOPED_TRACE(stop_at);
    test_support::WriteTree(game_.path(), OldGame());
    observer_ = RecordingObserver();
    observer_.stop_at = stop_at;
    EXPECT_EQ(Apply(), ApplyResult::kStopped);
    // Nothing may follow the refused report, not even an Error: a stop by the caller is not a
    // failure.
    EXPECT_EQ(static_cast<int>(observer_.reports.size()), stop_at + 1);
    EXPECT_EQ(test_support::ReadTree(game_.path()), OldGame());
  }
}

TEST_F(PatchApplierTest, AFolderInUseIsLeftAlone) {
  // A flock lock belongs to the open file description, so this one conflicts with the lock the run
  // takes through its own descriptor, even within one process.
  int fd = open(game_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(Apply(), ApplyResult::kFolderInUse);
  close(fd);
  // The lock comes before any report, so a busy folder is told by the result alone, with neither a
  // file count nor an Error.
  EXPECT_TRUE(observer_.reports.empty());
  EXPECT_EQ(test_support::ReadTree(game_.path()), OldGame());
}

}  // namespace
}  // namespace ravelin::patchengine

namespace ravelin::patchengine {
namespace {

// `data` as one checked zstd frame at `level`, its blocks ended every
// `flush_every` bytes (0: where the compressor ends them).
std::string Compress(const std::string& data, int level, size_t flush_every) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  // Puts the content size in the frame header. A frame that starts with a flush would otherwise
  // lack it, because the compressor cannot yet know the total.
  ZSTD_CCtx_setPledgedSrcSize(context.get(), data.size());
  // The bound does not allow for the block headers that frequent flushes add, hence the extra
  // room: size / 64 gives two more bytes for each 128-byte piece and four for each 256-byte piece.
  std::string frame(ZSTD_compressBound(data.size()) + (data.size() / 64) + 64, '\0');
  ZSTD_outBuffer output{frame.data(), frame.size(), 0};
  size_t step = flush_every ? flush_every : data.size();
  // The test for offset 0 lets empty data through once, so that it still yields a complete frame.
  // 300 bytes flushed every 128 go in as pieces of 128, 128 and 44, the last one ending the frame.
  for (size_t offset = 0; offset < data.size() || offset == 0; offset += step) {
    size_t size = std::min(step, data.size() - offset);
    bool last = offset + size == data.size();
    ZSTD_inBuffer input{data.data() + offset, size, 0};
    size_t left;
    // One call may leave data inside the compressor, and zero means the flush or the frame is
    // complete. An error code is not zero either, so it needs its own test to end the loop.
    do {
      left = ZSTD_compressStream2(context.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_flush);
      EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
    } while (left != 0 && !ZSTD_isError(left));
    if (last) break;
  }
  frame.resize(output.pos);
  return frame;
}

// How far the most that the frame's compressed blocks may decode to, 128 KiB
// each, exceeds what they do decode to.
uint64_t OverEstimate(const std::string& frame, uint64_t content_size) {
  uint64_t pos = ZSTD_frameHeaderSize(frame.data(), frame.size()), most = 0;
  for (bool last = false; !last && pos + 3 <= frame.size();) {
    auto byte = [&](size_t i) { return uint32_t{static_cast<uint8_t>(frame[pos + i])}; };
    // A block header is three bytes, little-endian: bit 0 marks the last block, the next two bits
    // give the type and the rest the size. Bytes 45 00 00 in hex make 69, which is a last block of
    // type 2 with size 8.
    uint32_t value = byte(0) | byte(1) << 8 | byte(2) << 16;
    uint32_t type = (value >> 1) & 3, size = value >> 3;
    // For a compressed block (type 2) the header gives only the stored size, so the full 128 KiB
    // is assumed. For raw and repeated-byte blocks the size is already the decoded one.
    most += type == 2 ? 128 << 10 : size;
    // A repeated-byte block (type 1) stores a single byte however long it decodes to; the others
    // store as many bytes as their size says.
    pos += 3 + (type == 1 ? 1 : size);
    last = value & 1;
  }
  return most - content_size;
}

// Frames whose compressed blocks decode to far less than a block's most:
// what a high compression level makes of ordinary files, and a frame of
// many tiny blocks. Each applies, and promptly.
TEST(PatchDecodeTest, AppliesFramesOfManySmallBlocks) {
  struct Case {
    std::string name;
    std::string contents;
    int level;
    size_t flush_every;
  };
  std::string repeated;
  // Short lines that repeat after 97 keep even tiny pieces compressible, so that they become
  // compressed blocks, the kind OverEstimate counts at 128 KiB.
  for (int i = 0; repeated.size() < (2 << 20); ++i) {
    repeated += "line " + std::to_string(i % 97) + "\n";
  }
  const Case cases[] = {
      {"level 17, blocks split by the compressor", test_support::BinaryLike(8 << 20, 9), 17, 0},
      {"tiny blocks, a large file", repeated, 1, 256},
      {"tiny blocks, a small file", repeated.substr(0, 900 << 10), 1, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 2 MiB flushed every 256 bytes gives 8192 blocks, for which the estimate can reach 1 GiB; 900
    // KiB flushed every 128 bytes gives 7200 blocks and up to 900 MiB.
    std::string frame = Compress(c.contents, c.level, c.flush_every);
    // The most its blocks may make runs far ahead of what they make.
    EXPECT_GT(OverEstimate(frame, c.contents.size()), uint64_t{8} << 20);
    // The entry is written by hand because the frame itself is under test and must reach the patch
    // unchanged. As a new file it needs no old one, so the game folder starts out empty.
    PatchEntry entry;
    entry.operation = Operation::kNew;
    entry.path = "file.bin";
    entry.new_size = c.contents.size();
    entry.new_check = CheckValueOf(c.contents.data(), c.contents.size());
    entry.payload_size = frame.size();
    // Computed while the offset is still unset, which relies on the directory's length not
    // depending on the offset's value.
    entry.payload_offset = DirectoryEnd({entry});
    test_support::TempFolder game, patches;
    test_support::WriteWholeFile(patches.Path("p.rtp"), EncodeDirectory({entry}) + frame);
    QuietObserver observer;
    EXPECT_EQ(ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer), ApplyResult::kApplied)
        << observer.error;
    EXPECT_TRUE(test_support::ReadTree(game.path()) == (FileTree{{"file.bin", c.contents}}));
  }
}

// A file of the old size is only checked when its delta fails: a difference
// in bytes the delta never uses still gives exactly the new file, and one in
// bytes it uses is reported as an old file of other contents.
TEST(PatchDecodeTest, ChecksAnOldFileOfTheOldSizeByWhatItsDeltaBuilds) {
  // The new file keeps the first part of the old one; the old tail, unlike
  // anything in the new file, is never referred to.
  std::string kept = test_support::BinaryLike(1 << 20, 3);
  // The old file is 1 MiB that the new file builds on, followed by a 64 KiB tail it has no use
  // for. The two cases below change one byte in each part.
  std::string old_file = kept + test_support::BinaryLike(64 << 10, 4);
  std::string new_file = test_support::ScatterEdits(kept, 20, 5);
  test_support::TempFolder patches;
  test_support::MakePatch({{"zarnoth.exe", old_file}}, {{"zarnoth.exe", new_file}},
                          patches.Path("p.rtp"));
  struct Case {
    std::string name;
    size_t changed_at;
    std::string error;
  } cases[] = {
      {"a byte the delta never uses", old_file.size() - 10, ""},
      {"a byte it uses", 1000, "ept36: Old file has unexpected contents: zarnoth.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = old_file;
    // XOR with a nonzero value always changes the byte, and the size stays the same, so only the
    // result of the delta can reveal the difference.
    changed[c.changed_at] ^= 0x5a;
    test_support::TempFolder game;
    test_support::WriteTree(game.path(), {{"zarnoth.exe", changed}});
    QuietObserver observer;
    ApplyResult result = ApplyPatchFile(game.path(), patches.Path("p.rtp"), observer);
    EXPECT_EQ(observer.error, c.error);
    EXPECT_EQ(result, c.error.empty() ? ApplyResult::kApplied : ApplyResult::kStopped);
    // On failure the folder must hold the altered old file, not the original one and not a
    // half-built new one.
    EXPECT_TRUE(test_support::ReadTree(game.path()) ==
                (FileTree{{"zarnoth.exe", c.error.empty() ? new_file : changed}}));
  }
}

// The mask can only be read by setting it, so it is put back at once. It belongs to the whole
// process: no other thread should create files during the call.
mode_t Umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

mode_t PermissionsOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permission bits along with set-user-ID, set-group-ID
  // and sticky.
  return info.st_mode & 07777;
}

// Sets the owner's bit alone. Under a umask of 022 a file of mode 0644 becomes 0744, yet the
// format 2 case expects 0755 after patching, so the patch carries "is a program" rather than the
// exact mode.
void MakeExecutable(const std::string& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
}

// What a patch does to permissions and folders besides the files, in each
// format version the library reads.
TEST(PatchApplierFormatTest, ExecutePermissionAndEmptiedFolders) {
  // Each folder stands for one outcome: data/old empties from the bottom up, data keeps a file,
  // mods holds a file the patch does not know, and swap loses its only file but gains another.
  const FileTree old_game = {{"bin/tool", "tool 1"},
                             {"run.sh", "becomes a program"},
                             {"top.txt", "top 1"},
                             {"data/keep.bif", "kept"},
                             {"data/old/a/gone.bif", "gone"},
                             {"data/old/b/gone.bif", "gone too"},
                             {"mods/gone.txt", "goes, but the player's file stays"},
                             {"swap/gone.txt", "replaced by a new file in the same folder"}};
  const FileTree new_game = {{"bin/tool", "tool 2"},          {"top.txt", "top 2"},
                             {"run.sh", "becomes a program"}, {"data/keep.bif", "kept"},
                             {"new/launch", "launcher"},      {"readme.txt", "read me"},
                             {"swap/new.txt", "new"}};
  const mode_t fresh = 0666 & ~Umask();
  const mode_t program = 0777 & ~Umask();
  struct Case {
    uint16_t version;
    std::map<std::string, mode_t> modes;
    std::vector<std::string> folders_left;
    std::vector<std::string> folders_gone;
  };
  // In format 2 the new version decides: top.txt loses the execute permission it had in the game
  // folder, and run.sh gains it although its contents do not change.
  const Case cases[] = {
      {2,
       {{"bin/tool", program},
        {"new/launch", program},
        {"readme.txt", fresh},
        {"top.txt", fresh},
        {"run.sh", program}},
       {"data", "mods", "swap"},
       {"data/old/a", "data/old/b", "data/old"}},
      // Format 1: a changed file keeps its permissions, a new one is not a
      // program, a change of permission alone is not in the patch, and
      // emptied folders stay.
      {1,
       {{"bin/tool", program},
        {"new/launch", 0644 & ~Umask()},
        {"top.txt", program},
        {"run.sh", fresh}},
       {"data", "mods", "swap", "data/old/a", "data/old/b"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    test_support::TempFolder old_folder, new_folder, game, out;
    test_support::WriteTree(old_folder.path(), old_game);
    test_support::WriteTree(new_folder.path(), new_game);
    MakeExecutable(new_folder.Path("bin/tool"));
    MakeExecutable(new_folder.Path("new/launch"));
    MakeExecutable(new_folder.Path("run.sh"));
    BuildOptions options;
    options.format_version = c.version;
    BuildSummary summary;
    // BuildPatch returns an error text, which is empty on success.
    ASSERT_EQ(BuildPatch(old_folder.path(), new_folder.path(), out.Path("p.rtp"), options, summary),
              "");
    test_support::WriteTree(game.path(), old_game);
    // Set in the game folder only, not in the one the patch is built from. top.txt is not a
    // program in the new version, so its final mode tells whether the permissions were kept or
    // replaced.
    std::filesystem::permissions(game.Path("bin/tool"), std::filesystem::perms(program));
    std::filesystem::permissions(game.Path("top.txt"), std::filesystem::perms(program));
    // Added after the patch was built, so the run must neither delete this file nor remove its
    // folder once mods/gone.txt is gone.
    test_support::WriteWholeFile(game.Path("mods/mine.txt"), "the player's own");

    QuietObserver observer;
    ASSERT_EQ(ApplyPatchFile(game.path(), out.Path("p.rtp"), observer), ApplyResult::kApplied)
        << observer.error;
    FileTree expected = new_game;
    expected["mods/mine.txt"] = "the player's own";
    EXPECT_EQ(test_support::ReadTree(game.path()), expected);
    for (const auto& [name, mode] : c.modes) {
      EXPECT_EQ(PermissionsOf(game.Path(name)), mode) << name;
    }
    for (const std::string& folder : c.folders_left) {
      EXPECT_TRUE(std::filesystem::is_directory(game.Path(folder))) << folder;
    }
    for (const std::string& folder : c.folders_gone) {
      EXPECT_FALSE(std::filesystem::exists(game.Path(folder))) << folder;
    }
    // Again on the new version: nothing to do, nothing lost.
    ASSERT_EQ(ApplyPatchFile(game.path(), out.Path("p.rtp"), observer), ApplyResult::kApplied)
        << observer.error;
    EXPECT_EQ(test_support::ReadTree(game.path()), expected);
  }
}

TEST(PatchApplierFormatTest, NeverRemovesTheGameFolder) {
  test_support::TempFolder game, out;
  // The new version has no files at all, so removing emptied folders upwards takes "a" and must
  // then stop at the game folder, which is empty as well.
  test_support::MakePatch({{"a/only.txt", "1"}}, {}, out.Path("p.rtp"));
  test_support::WriteTree(game.path(), {{"a/only.txt", "1"}});
  QuietObserver observer;
  ASSERT_EQ(ApplyPatchFile(game.path(), out.Path("p.rtp"), observer), ApplyResult::kApplied)
      << observer.error;
  EXPECT_TRUE(std::filesystem::is_directory(game.path()));
  // Also shows that the run leaves no journal or temporary file of its own behind.
  EXPECT_TRUE(std::filesystem::is_empty(game.path()));
}

}  // namespace
}  // namespace ravelin::patchengine
