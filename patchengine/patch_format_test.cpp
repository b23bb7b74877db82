#include "patchengine/patch_format.h"

#include <gtest/gtest.h>

namespace ravelin::patchengine {
namespace {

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

// A patch with the given entries and payloads of `payload_size` bytes each.
std::string PatchWith(std::vector<PatchEntry> entries, size_t payload_size = 4) {
  uint64_t offset = DirectoryEnd(entries);
  for (PatchEntry& entry : entries) {
    if (entry.operation == Operation::kDelete) continue;
    entry.payload_offset = offset;
    entry.payload_size = payload_size;
    offset += payload_size;
  }
  std::string patch = EncodeDirectory(entries);
  patch.resize(offset, 'p');
  return patch;
}

MaybeError Read(const std::string& patch, std::vector<PatchEntry>& entries) {
  return ReadPatchDirectory({reinterpret_cast<const uint8_t*>(patch.data()), patch.size()},
                            entries);
}

TEST(PatchFormatTest, ReadsWhatItWrites) {
  std::vector<PatchEntry> entries(3);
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
  std::string patch = PatchWith(entries);
  std::vector<PatchEntry> read;
  uint16_t version = 0;
  ASSERT_EQ(ReadPatchDirectory({reinterpret_cast<const uint8_t*>(patch.data()), patch.size()}, read,
                               version),
            std::nullopt);
  EXPECT_EQ(version, kFormatVersion);
  std::vector<PatchEntry> expected = entries;
  expected[0].payload_offset = DirectoryEnd(entries);
  expected[0].payload_size = 4;
  expected[1].payload_offset = DirectoryEnd(entries) + 4;
  expected[1].payload_size = 4;
  EXPECT_EQ(read, expected);

  // Format 1 has no attributes: they are left out.
  std::string old_format = EncodeDirectory(expected, 1);
  old_format.resize(patch.size(), 'p');
  ASSERT_EQ(
      ReadPatchDirectory({reinterpret_cast<const uint8_t*>(old_format.data()), old_format.size()},
                         read, version),
      std::nullopt);
  EXPECT_EQ(version, 1);
  expected[1].attributes = 0;
  EXPECT_EQ(read, expected);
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
  auto with = [&](auto change) {
    PatchEntry entry = good;
    change(entry);
    return PatchWith({entry});
  };
  std::string version_three = PatchWith({good});
  version_three[8] = 3;
  std::string version_zero = PatchWith({good});
  version_zero[8] = 0;
  // Attributes came with format 2.
  PatchEntry executable = good;
  executable.attributes = kExecutable;
  std::string executable_in_one = PatchWith({executable});
  executable_in_one[8] = 1;
  std::string damaged = PatchWith({good});
  damaged[kHeaderSize + 10] ^= 1;
  std::string cut = PatchWith({good});
  cut.pop_back();
  const Case cases[] = {
      {"short", "RVLPATCH", "ept9: Invalid patch file: the file is too short"},
      {"magic", "XVLPATCH" + PatchWith({good}).substr(8),
       "ept9: Invalid patch file: not a patch file"},
      {"newer version", version_three,
       "ept8: Incompatible patch file: format version 3, this library reads 1 to 2"},
      {"version 0", version_zero,
       "ept8: Incompatible patch file: format version 0, this library reads 1 to 2"},
      {"attributes in format 1", executable_in_one,
       "ept8: Incompatible patch file: unknown flags for new.txt"},
      {"unknown attribute", with([](PatchEntry& e) { e.attributes = 2; }),
       "ept8: Incompatible patch file: unknown flags for new.txt"},
      {"deletion with attributes", with([](PatchEntry& e) {
         e = {Operation::kDelete, 0, "gone.txt"};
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
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->Text(), c.error) << c.name;
    EXPECT_TRUE(read.empty()) << c.name;
  }
}

}  // namespace
}  // namespace ravelin::patchengine
