/*
 * Checks reading zip archives and extracting their members against archives that Python's zipfile
 * module builds at run time, so that the expectations do not come from the code under test.
 * Reading is checked by flattening the member list into comparable records and by collecting a
 * member's blocks into a string. The extraction tests open an archive, open a target folder and
 * write members by index. A block hook, set through a free function rather than on one extraction,
 * lets them look at or change the folder in the middle of a write.
 */
#include "platform/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

// Writes "a.zip" in `folder` with Python's zipfile module: `script` gets the
// archive's path as sys.argv[1].
void MakeArchiveWithPython(const test_support::TempFolder& folder, const std::string& script) {
  test_support::WriteWholeFile(folder.Path("make.py"), script);
  test_support::CommandResult made = test_support::RunCommand(
      "/usr/bin/python3 '" + folder.Path("make.py") + "' '" + folder.Path("a.zip") + "'");
  // A fatal assertion returns only from this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(made.status, 0) << made.output;
}

// A plain copy of what an archive reports for a member, so that whole lists can be compared in one
// EXPECT_EQ.
struct Listed {
  std::string name;
  // Held at 0 for deflated members, whatever the archive says.
  uint64_t compressed_size;
  uint64_t size;
  uint16_t method;
  bool is_folder;
  bool is_symlink;
  bool encrypted;
  int unix_mode;  // -1: none recorded
  bool operator==(const Listed&) const = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to print mismatches. The mode
  // is written in octal, so 0600 shows as 600, and the stream is set back to decimal for whatever
  // follows.
  friend void PrintTo(const Listed& member, std::ostream* out) {
    *out << "{" << member.name << ", " << member.compressed_size << ", " << member.size << ", "
         << member.method << ", " << member.is_folder << member.is_symlink << member.encrypted
         << ", " << std::oct << member.unix_mode << std::dec << "}";
  }
};

std::vector<Listed> ListOf(const ZipArchive& archive) {
  std::vector<Listed> listed;
  for (const ZipMember& member : archive.members()) {
    // The length of deflated data depends on the compressor that Python was built with, so it is
    // dropped; for a stored member it is exact and kept. A missing mode becomes -1, which no
    // 16-bit Unix mode can equal.
    listed.push_back({member.name, member.method == kZipMethodDeflate ? 0 : member.compressed_size,
                      member.size, member.method, member.is_folder, member.is_symlink,
                      member.encrypted,
                      member.unix_mode ? static_cast<int>(*member.unix_mode) : -1});
  }
  return listed;
}

// Reads member `index` whole; the status in `status`.
std::string ReadAll(ZipArchive& archive, size_t index, Status& status) {
  std::string bytes;
  // The callback may run several times for one member, so the blocks are appended in order. If
  // reading fails, the bytes received until then are still returned, and callers have to look at
  // `status` too.
  status = archive.ReadMember(index, [&](const void* data, size_t size) {
    bytes.append(static_cast<const char*>(data), size);
    return Status::Ok();
  });
  return bytes;
}

// Covers both folder spellings, both compression methods, a link, a non-ASCII name and a member
// without a Unix mode, then repeats the checks on an archive held in memory.
TEST(ZipArchiveTest, ListsAndReadsWhatPythonsZipfileWrote) {
  test_support::TempFolder folder;
  // The raw string leaves escapes to Python: 'dir\\' becomes a name ending in one backslash, and
  // '\xe9' becomes a character that zipfile stores as the UTF-8 bytes c3 a9. The upper 16 bits of
  // external_attr carry the Unix mode; 0o120777 is the link type 0120000 plus permissions 0777.
  // With create_system 0 those bits do not count as a mode, so dos.txt is expected with -1 despite
  // its 0o755.
  ASSERT_NO_FATAL_FAILURE(MakeArchiveWithPython(folder, R"(
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('dir\\', '')
    z.writestr(zipfile.ZipInfo('sub/'), '')
    z.writestr('deflated.txt', 'abc' * 1000, zipfile.ZIP_DEFLATED)
    z.writestr('stored.txt', 'as is', zipfile.ZIP_STORED)
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, 'target')
    z.writestr('caf\xe9.txt', '')
    dos = zipfile.ZipInfo('dos.txt')
    dos.create_system = 0
    dos.external_attr = 0o755 << 16
    z.writestr(dos, '')
)"));

  ZipArchive archive;
  ASSERT_TRUE(archive.Open(folder.Path("a.zip")).ok());
  // The mode 0600, zipfile's default, has no file type bits, so both folders can be recognised
  // only by the last character of their names.
  EXPECT_EQ(
      ListOf(archive),
      (std::vector<Listed>{{"dir\\", 0, 0, kZipMethodStored, true, false, false, 0600},
                           {"sub/", 0, 0, kZipMethodStored, true, false, false, 0600},
                           {"deflated.txt", 0, 3000, kZipMethodDeflate, false, false, false, 0600},
                           {"stored.txt", 5, 5, kZipMethodStored, false, false, false, 0600},
                           {"link", 6, 6, kZipMethodStored, false, true, false, 0120777},
                           {"caf\xc3\xa9.txt", 0, 0, kZipMethodStored, false, false, false, 0600},
                           {"dos.txt", 0, 0, kZipMethodStored, false, false, false, -1}}));
  Status status;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "abc";
  // Indexes follow the order of writing: 2 is the deflated member, 3 the stored one.
  EXPECT_EQ(ReadAll(archive, 2, status), text);
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ReadAll(archive, 3, status), "as is");
  EXPECT_TRUE(status.ok()) << status.message();

  // The same from memory.
  std::string bytes = test_support::ReadWholeFile(folder.Path("a.zip"));
  ZipArchive in_memory;
  // `bytes` is declared before `in_memory` and so outlives it.
  ASSERT_TRUE(in_memory.OpenBytes(bytes).ok());
  EXPECT_EQ(ListOf(in_memory), ListOf(archive));
  EXPECT_EQ(ReadAll(in_memory, 2, status), text);
}

TEST(ZipArchiveTest, ArchivesThatCannotBeReadFailWithTheirCategory) {
  test_support::TempFolder folder;
  folder.MakeFolder("a folder");
  // Longer than the 22 bytes of the smallest possible zip archive, so this is not merely a second
  // case of too short a file.
  folder.WriteFile("text.zip", "no zip archive at all, just text that is long enough");
  folder.WriteFile("empty.zip", "");
  struct Case {
    std::string name;
    StatusCode code;
  };
  const Case cases[] = {
      {"missing.zip", StatusCode::kNotFound},
      {"a folder", StatusCode::kAccessDenied},
      {"text.zip", StatusCode::kCorrupt},
      {"empty.zip", StatusCode::kCorrupt},
  };
  for (const Case& test : cases) {
    ZipArchive archive;
    Status status = archive.Open(folder.Path(test.name));
    EXPECT_EQ(status.code(), test.code) << test.name << ": " << status.message();
    // Searching backwards from position 0 can match only at the start, so this requires the
    // message to begin with the path.
    EXPECT_EQ(status.message().rfind(folder.Path(test.name) + ": ", 0), 0u) << status.message();
  }
}

// Two extractions of one process into one folder: the second, started while
// the first is writing a member, leaves the first one's temporary file alone.
TEST(ExtractionFolderTest, AnotherExtractionOfTheProcessKeepsTheTemporaryFileBeingWritten) {
  test_support::TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(MakeArchiveWithPython(folder, R"(
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('first.txt', 'first')
    z.writestr('second.txt', 'second')
)"));
  ZipArchive archive;
  ASSERT_TRUE(archive.Open(folder.Path("a.zip")).ok());
  // The nested extraction reads through its own archive object, because `archive` is in the middle
  // of a read when the hook runs.
  ZipArchive second_archive;
  ASSERT_TRUE(second_archive.Open(folder.Path("a.zip")).ok());

  // Starts as an error so that the test fails if the hook is never called.
  Status inner = Status::Error(StatusCode::kOther, "not run");
  bool inside = false;
  SetExtractionBlockHookForTesting([&](uint64_t) {
    // The nested WriteMember can reach this hook too. The flag is never reset, so one nested
    // extraction runs and the hook does not recurse.
    if (inside) return;
    inside = true;
    ExtractionFolder other;
    std::string written;
    inner = other.Open(folder.Path("out"));
    if (inner.ok()) inner = other.WriteMember(second_archive, 1, "second.txt", written);
  });
  // Both names are taken, so that each member goes through a temporary
  // file beside its target.
  folder.MakeFolder("out");
  test_support::WriteWholeFile(folder.Path("out/first.txt"), "old");
  test_support::WriteWholeFile(folder.Path("out/second.txt"), "old");
  ExtractionFolder extraction;
  ASSERT_TRUE(extraction.Open(folder.Path("out")).ok());
  std::string written;
  Status status = extraction.WriteMember(archive, 0, "first.txt", written);
  SetExtractionBlockHookForTesting(nullptr);

  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(inner.ok()) << inner.message();
  EXPECT_EQ(test_support::ReadWholeFile(folder.Path("out/first.txt")), "first");
  EXPECT_EQ(test_support::ReadWholeFile(folder.Path("out/second.txt")), "second");
}

// The names in `folder`, sorted, with a "/" after each.
std::string Names(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator leaves out "." and ".." but returns other dot files, so a leftover temporary file
  // would show up whatever its name.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting gives a fixed text such as "first.txt/tool/". A file
  // name cannot contain "/", so the joined text is unambiguous.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "/";
  return text;
}

// An archive of two members, "tool" and "first.txt" (12,000 bytes), and an
// extraction into "out" that has written "tool" already, so that the folder
// was looked through before "first.txt" is written.
class TwoMemberExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeArchiveWithPython(folder_, R"(
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('tool', '#!/bin/sh\n')
    z.writestr('first.txt', 'first member' * 1000)
)"));
    ASSERT_TRUE(archive_.Open(folder_.Path("a.zip")).ok());
    // Nothing in the fixture creates "out" beforehand; that is left to the extraction.
    ASSERT_TRUE(extraction_.Open(folder_.Path("out")).ok());
    std::string written;
    ASSERT_TRUE(extraction_.WriteMember(archive_, 0, "tool", written).ok());
  }
  // Covers tests that end on a failed assertion before WriteFirst has removed the hook, which
  // would otherwise stay set for later tests.
  void TearDown() override { SetExtractionBlockHookForTesting(nullptr); }

  // Writes member 1 under whatever hook the test has set, then removes the hook, so one hook
  // serves one write.
  Status WriteFirst() {
    std::string written;
    Status status = extraction_.WriteMember(archive_, 1, "first.txt", written);
    SetExtractionBlockHookForTesting(nullptr);
    return status;
  }

  // Declared first and therefore destroyed last, after the archive and the extraction that were
  // opened inside it.
  test_support::TempFolder folder_;
  ZipArchive archive_;
  ExtractionFolder extraction_;
};

// A member that no file is named after yet is nowhere to be seen in its
// folder until it is whole: a kill meanwhile leaves nothing of it.
TEST_F(TwoMemberExtractionTest, ANewMemberAppearsOnlyWhole) {
  std::vector<std::string> seen;
  SetExtractionBlockHookForTesting([&](uint64_t) { seen.push_back(Names(folder_.Path("out"))); });
  Status status = WriteFirst();
  ASSERT_TRUE(status.ok()) << status.message();
  // Without a recorded call the loop below would check nothing and pass.
  ASSERT_FALSE(seen.empty());
  for (const std::string& names : seen) EXPECT_EQ(names, "tool/");
  EXPECT_EQ(Names(folder_.Path("out")), "first.txt/tool/");
  EXPECT_EQ(test_support::ReadWholeFile(folder_.Path("out/first.txt")).size(), 12000u);
}

// A name that appears while the member is written (after the folder was
// looked through), here a link out of the folder: the member is read again
// through a temporary file, which replaces the link and never follows it.
TEST_F(TwoMemberExtractionTest, ANameThatAppearsMeanwhileIsReplacedNotFollowed) {
  test_support::WriteWholeFile(folder_.Path("outside"), "keep me");
  int blocks = 0;
  SetExtractionBlockHookForTesting([&](uint64_t) {
    // Only the first block plants the link; a second symlink call would fail because the name
    // exists by then.
    if (blocks++ == 0) {
      ASSERT_EQ(symlink(folder_.Path("outside").c_str(), folder_.Path("out/first.txt").c_str()), 0);
    }
  });
  Status status = WriteFirst();
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_GE(blocks, 2) << "read again";
  EXPECT_EQ(test_support::ReadWholeFile(folder_.Path("outside")), "keep me");
  struct stat info;
  // lstat describes the name itself. stat would follow a surviving link and report the regular
  // file "outside", hiding the failure.
  ASSERT_EQ(lstat(folder_.Path("out/first.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // 12 characters times 1000; reading through a link to "outside" would give the 8 bytes of "keep
  // me" and its like, not 12,000.
  EXPECT_EQ(test_support::ReadWholeFile(folder_.Path("out/first.txt")).size(), 12000u);
  EXPECT_EQ(Names(folder_.Path("out")), "first.txt/tool/") << "no temporary file left";
}

}  // namespace
}  // namespace ravelin
