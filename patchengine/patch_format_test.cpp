/*
 * Checks the directory reader and writer against each other, then feeds the reader bytes that no
 * correct writer produces. PatchWith builds whole patches through DirectoryEnd and
 * EncodeDirectory, so a test can change one entry field or patch one byte afterwards. PatchAround
 * writes the header by hand around any directory bytes and gives them a matching MD5, which lets a
 * malformed directory get past the damage check and reach the later ones. Read passes the result
 * to ReadPatchDirectory, and the tests compare the entries or the exact error text. The payloads
 * are filler, since reading a directory does not open them.
 */
#include "patchengine/patch_format.h"

#include <gtest/gtest.h>
#include <zstd.h>

namespace ravelin::patchengine {
namespace {

// The pairs mark the edges of each rule: ".." is refused as a whole component but allowed inside a
// name such as "a..b", and ".ravelin-" is refused where a component begins but allowed later, as
// in "x.ravelin-new". The last path is 1025 bytes, one over the limit.
TEST(PatchFormatTest, ConfinedPaths) {
  struct Case {
    std::string path;
    bool confined;
  };
  const Case cases[] = {
      {"zarnoth.exe", true},
      {"data/models/ogre.mdl", true},
      {"a..b/c.d", true},
      {"", false},
      {"..", false},
      {"../zarnoth.exe", false},
      {"data/../../etc/passwd", false},
      {"/etc/passwd", false},
      {"C:/Windows/system.ini", false},
      {"data\\..\\x", false},
      {"data//x", false},
      {"data/./x", false},
      {"data/", false},
      {"x.ravelin-new", true},
      {".ravelin-new.3", false},
      {"data/.RAVELIN-anything/x", false},
      {".ravelin-patch-journal", false},
      {".Ravelin-Patch-Journal.TMP", false},
      {std::string("a\nb"), false},
      {std::string(kMaxPathLength + 1, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsConfinedPath(c.path), c.confined) << c.path;
}

// A patch in format `version` with the given entries and payloads of
// `payload_size` bytes each.
std::string PatchWith(std::vector<PatchEntry> entries, size_t payload_size = 4,
                      uint16_t version = kFormatVersion) {
  // Sizes come before the first DirectoryEnd call because they are part of the directory: in
  // format 3 other sizes can compress to another length and move the first payload. An unknown
  // operation gets a payload too; only deletions have none.
  for (PatchEntry& entry : entries) {
    if (entry.operation != Operation::kDelete) entry.payload_size = payload_size;
  }
  // The offsets are still unset here, which is allowed because they do not change the directory's
  // size: formats 1 and 2 store them at a fixed width and format 3 leaves them out.
  uint64_t offset = DirectoryEnd(entries, version);
  for (PatchEntry& entry : entries) {
    if (entry.operation == Operation::kDelete) continue;
    entry.payload_offset = offset;
    offset += payload_size;
  }
  std::string patch = EncodeDirectory(entries, version);
  // Measured again now that the offsets are set: had they changed the directory's length, each
  // payload would start at the wrong place.
  EXPECT_EQ(patch.size(), DirectoryEnd(entries, version));
  patch.resize(offset, 'p');
  return patch;
}

// A patch whose header says `version` and `count` entries, with `stored` as
// its directory, followed by `payloads`.
std::string PatchAround(uint16_t version, uint32_t count, const std::string& stored,
                        const std::string& payloads) {
  // The fields add up to kHeaderSize: magic 8, version 2, zero 2, count 4, directory size 8 and
  // MD5 16 make 40 bytes.
  std::string patch(kPatchMagic);
  auto put = [&](uint64_t value, size_t width) {
    // Lowest byte first, whatever the byte order of the machine: put(3, 2) appends 03 00.
    for (size_t i = 0; i < width; ++i) patch += static_cast<char>(value >> (8 * i));
  };
  put(version, 2);
  put(0, 2);
  put(count, 4);
  put(stored.size(), 8);
  // The digest covers the directory as stored, so for format 3 it is taken over the compressed
  // bytes. It does not cover the header, which is why tests can change the version byte without a
  // damage error.
  Md5Digest md5 = Md5Of(stored.data(), stored.size());
  patch.append(reinterpret_cast<const char*>(md5.data()), md5.size());
  return patch + stored + payloads;
}

// One complete zstd frame that declares its content size, as ZSTD_compress writes by default. The
// buffer starts at the bound, which is enough for any input of that length, and is then cut to the
// size returned.
std::string Compressed(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
  return out;
}

// The span only borrows the bytes of `patch`, so the string has to outlive the call.
MaybeError Read(const std::string& patch, std::vector<PatchEntry>& entries) {
  return ReadPatchDirectory({reinterpret_cast<const uint8_t*>(patch.data()), patch.size()},
                            entries);
}

TEST(PatchFormatTest, ReadsWhatItWrites) {
  std::vector<PatchEntry> entries(3);
  // The check values 55, 77, 33 and 22 are arbitrary. The reader has no file contents to compare
  // them with and must hand them back unchanged.
  entries[0] = {Operation::kNew, 0, "new.txt", 0, {}, 0, 5, Md5Of("hello", 5), 55};
  entries[1] = {Operation::kDelta,
                kReferencesOldFile,
                "data/x.bin",
                7,
                Md5Of("1234567", 7),
                77,
                3,
                Md5Of("abc", 3),
                33};
  entries[1].attributes = kExecutable;
  entries[2] = {Operation::kDelete, 0, "gone.ini", 2, Md5Of("ok", 2), 22};
  // Each format keeps what it can hold; format 1 has no attributes.
  for (uint16_t version : {uint16_t{1}, uint16_t{2}, kFormatVersion}) {
    SCOPED_TRACE(version);
    std::string patch = PatchWith(entries, 4, version);
    std::vector<PatchEntry> read;
    uint16_t read_version = 0;
    ASSERT_EQ(ReadPatchDirectory({reinterpret_cast<const uint8_t*>(patch.data()), patch.size()},
                                 read, read_version),
              std::nullopt);
    EXPECT_EQ(read_version, version);
    std::vector<PatchEntry> expected = entries;
    expected[0].payload_size = 4;
    expected[1].payload_size = 4;
    // Two entries have payloads of 4 bytes, so these start 8 and 4 bytes before the end. In format
    // 3 the reader has to arrive at the same offsets by adding up sizes; the deletion adds nothing
    // and keeps offset 0.
    expected[0].payload_offset = patch.size() - 8;
    expected[1].payload_offset = patch.size() - 4;
    if (version == 1) expected[1].attributes = 0;
    EXPECT_EQ(read, expected);
  }
}

// A directory of many files is stored compressed: most of it is names and
// numbers that repeat.
TEST(PatchFormatTest, StoresLargeDirectoriesCompressed) {
  std::vector<PatchEntry> entries;
  for (int i = 0; i < 1000; ++i) {
    entries.push_back({Operation::kNew, 0, "data/sounds/voice" + std::to_string(i) + ".wav"});
  }
  std::string patch = PatchWith(entries, 1);
  std::vector<PatchEntry> read;
  ASSERT_EQ(Read(patch, read), std::nullopt);
  ASSERT_EQ(read.size(), entries.size());
  EXPECT_EQ(read[999].path, entries[999].path);
  // Payloads of one byte make the last one the last byte of the file. A mistake in any of the 999
  // sizes summed before it would show here.
  EXPECT_EQ(read[999].payload_offset, patch.size() - 1);
  // In format 2 the fixed parts alone take 88,000 bytes, so the factor of 4 leaves room for
  // changes in zstd's output while still failing if the directory were stored plain.
  EXPECT_LT(patch.size(), PatchWith(entries, 1, 2).size() / 4);
}

TEST(PatchFormatTest, ReadsACopyList) {
  PatchEntry entry{Operation::kDelta, kReferencesOldFile | kCopyList, "x.bin", 1};
  std::vector<PatchEntry> read;
  ASSERT_EQ(Read(PatchWith({entry}), read), std::nullopt);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].flags, kReferencesOldFile | kCopyList);
}

TEST(PatchFormatTest, SkipsOptionalOperationsItDoesNotKnow) {
  std::vector<PatchEntry> entries(2);
  // The value is 0x8007: the high bit permits skipping, the rest is a number the reader does not
  // know. Without that bit the patch is refused, as the "operation" case below shows with 9.
  entries[0] = {static_cast<Operation>(kOptionalOperationBit | 7), 0, "later.txt"};
  entries[1] = {Operation::kNew, 0, "new.txt"};
  std::vector<PatchEntry> read;
  ASSERT_EQ(Read(PatchWith(entries), read), std::nullopt);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].path, "new.txt");
}

TEST(PatchFormatTest, RefusesBrokenOrHostileDirectories) {
  struct Case {
    std::string name;
    std::string patch;
    std::string error;
  };
  PatchEntry good{Operation::kNew, 0, "new.txt"};
  // Each call starts from a fresh copy of `good`, so a case differs only in what `change` does.
  // The change comes before PatchWith, which therefore lays out payloads for the changed
  // operation.
  auto with = [&](auto change) {
    PatchEntry entry = good;
    change(entry);
    return PatchWith({entry});
  };
  std::string version_four = PatchWith({good});
  // Byte 8 is the low byte of the version, directly after the 8 bytes of magic.
  version_four[8] = 4;
  std::string version_zero = PatchWith({good});
  version_zero[8] = 0;
  // Attributes came with format 2.
  PatchEntry executable = good;
  executable.attributes = kExecutable;
  // Written as format 2 and relabelled, because the writer drops attributes when asked for format
  // 1.
  std::string executable_in_one = PatchWith({executable}, 4, 2);
  executable_in_one[8] = 1;
  // Format 3 directories: the records of format 2 (offsets stored), not
  // compressed, declaring more than the entries can hold, damaged.
  std::string records_two = PatchWith({good}, 4, 2).substr(kHeaderSize, kEntryFixedSize + 7);
  // The record is 95 bytes: 88 fixed and 7 for "new.txt". Its stored offset is 40 + 95 = 135, and
  // a format 3 directory must hold 0 there.
  std::string padded = records_two;
  // 88 + 1024 + 1 = 1113 bytes, one more than a single entry with the longest path can fill. The
  // header says one entry, so the size alone is enough to refuse it.
  padded.resize(kEntryFixedSize + kMaxPathLength + 1, 'n');
  std::string cut_frame = Compressed(records_two);
  cut_frame.resize(cut_frame.size() - 2);
  // A skippable frame of 4 bytes after the directory's frame.
  const std::string skippable =
      std::string("\x50\x2a\x4d\x18\x04", 5) + std::string(3, '\0') + "abcd";
  std::string undeclared(ZSTD_compressBound(records_two.size()), '\0');
  {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // Clearing this flag leaves the content size out of the frame header. The frame still
    // decompresses, but the reader cannot know the size beforehand and refuses it.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    undeclared.resize(ZSTD_compress2(context, undeclared.data(), undeclared.size(),
                                     records_two.data(), records_two.size()));
    ZSTD_freeCCtx(context);
  }
  std::string damaged = PatchWith({good});
  // Flips one bit inside the stored directory and leaves the MD5 in the header as it was.
  damaged[kHeaderSize + 10] ^= 1;
  std::string cut = PatchWith({good});
  cut.pop_back();
  // The full texts are compared, so each case also shows which check answers first. "Expands too
  // far" declares 1000 entries, which could fill 1000 * 1112 = 1,112,000 bytes; its 1,048,576
  // zeros are within that, so only the limit relative to the stored size (MostExpandedDirectory)
  // can refuse it. "Twice" shows that names differing only in letter case count as the same file.
  const Case cases[] = {
      {"short", "RVLPATCH", "ept9: Invalid patch file: the file is too short"},
      {"magic", "XVLPATCH" + PatchWith({good}).substr(8),
       "ept9: Invalid patch file: not a patch file"},
      {"newer version", version_four,
       "ept8: Incompatible patch file: format version 4, this library reads 1 to 3"},
      {"version 0", version_zero,
       "ept8: Incompatible patch file: format version 0, this library reads 1 to 3"},
      {"stored offset", PatchAround(3, 1, Compressed(records_two), "pppp"),
       "ept9: Invalid patch file: a payload offset is stored: new.txt"},
      {"plain records", PatchAround(3, 1, records_two, "pppp"),
       "ept9: Invalid patch file: the directory is not one compressed frame"},
      {"too large", PatchAround(3, 1, Compressed(padded), "pppp"),
       "ept9: Invalid patch file: the directory is too large"},
      {"frame cut", PatchAround(3, 1, cut_frame, "pppp"),
       "ept9: Invalid patch file: the directory is not one compressed frame"},
      {"frame and more", PatchAround(3, 1, Compressed(records_two) + skippable, "pppp"),
       "ept9: Invalid patch file: the directory is not one compressed frame"},
      {"size not declared", PatchAround(3, 1, undeclared, "pppp"),
       "ept9: Invalid patch file: the directory does not declare its size"},
      {"expands too far", PatchAround(3, 1000, Compressed(std::string(1 << 20, '\0')), ""),
       "ept9: Invalid patch file: the directory is too large"},
      {"attributes in format 1", executable_in_one,
       "ept8: Incompatible patch file: unknown flags for new.txt"},
      {"unknown attribute", with([](PatchEntry& e) { e.attributes = 2; }),
       "ept8: Incompatible patch file: unknown flags for new.txt"},
      {"deletion with attributes", with([](PatchEntry& e) {
         e = {Operation::kDelete, 0, "gone.txt"};
         // Set after the assignment above, which replaces the whole entry and resets the
         // attributes to 0.
         e.attributes = kExecutable;
       }),
       "ept8: Incompatible patch file: unknown flags for gone.txt"},
      {"damaged", damaged, "ept9: Invalid patch file: the directory is damaged"},
      {"cut", cut, "ept9: Invalid patch file: a payload lies outside the file: new.txt"},
      {"operation", with([](PatchEntry& e) { e.operation = static_cast<Operation>(9); }),
       "ept8: Incompatible patch file: unknown operation 9"},
      {"flags", with([](PatchEntry& e) { e.flags = kReferencesOldFile; }),
       "ept8: Incompatible patch file: unknown flags for new.txt"},
      {"copy list of a new file", with([](PatchEntry& e) { e.flags = kCopyList; }),
       "ept8: Incompatible patch file: unknown flags for new.txt"},
      // As a library from before copy lists refuses them.
      {"flag after the copy list", with([](PatchEntry& e) {
         e = {Operation::kDelta, kReferencesOldFile | kCopyList | 4, "x.bin", 1};
       }),
       "ept8: Incompatible patch file: unknown flags for x.bin"},
      {"copy list without the old file", with([](PatchEntry& e) {
         e = {Operation::kDelta, kCopyList, "x.bin", 1};
       }),
       "ept9: Invalid patch file: a copy list that does not refer to the old file: x.bin"},
      {"parent", with([](PatchEntry& e) { e.path = "../zarnoth.exe"; }),
       "ept9: Invalid patch file: a file name leaves the folder"},
      {"absolute", with([](PatchEntry& e) { e.path = "/etc/passwd"; }),
       "ept9: Invalid patch file: a file name leaves the folder"},
      {"drive", with([](PatchEntry& e) { e.path = "C:/x"; }),
       "ept9: Invalid patch file: a file name leaves the folder"},
      {"size", with([](PatchEntry& e) { e.new_size = uint64_t{1} << 50; }),
       "ept9: Invalid patch file: a file size does not fit: new.txt"},
      {"twice", PatchWith({good, {Operation::kNew, 0, "NEW.txt"}}),
       "ept9: Invalid patch file: twice: NEW.txt"},
  };
  for (const Case& c : cases) {
    std::vector<PatchEntry> read;
    MaybeError error = Read(c.patch, read);
    // Stops here if the patch was accepted, since the next line reads through `error`.
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->Text(), c.error) << c.name;
    // A caller must not be left with the entries that were read before the bad one.
    EXPECT_TRUE(read.empty()) << c.name;
  }
}

}  // namespace
}  // namespace ravelin::patchengine
