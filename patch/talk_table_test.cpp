/*
 * Runs UpdateTalkTable against a temporary game folder and compares the whole log, line by line,
 * as well as the files left behind. Archives are built with the real zip command, so unpacking
 * works on genuine zip data. The local tests place the archive in the game folder themselves,
 * while the online ones publish it, with or without a checksum text, on a patch host at 127.0.0.1.
 * Failure cases also check that the old talk table is still in place.
 */
#include "patch/talk_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "checksum/file_checksum.h"
#include "tests/support/fake_clock.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/patch_host.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using LogEntry = test_support::RecordingUserInterface::LogEntry;
using test_support::FileTree;

using test_support::Line;

// A talk-table archive made by Debian's zip.
std::string MakeTalkTableArchive(const FileTree& members) {
  test_support::TempFolder folder;
  test_support::WriteTree(folder.Path("members"), members);
  // Zipping from inside the members' folder keeps its path out of the archive, and `../` puts the
  // archive beside that folder so it cannot be picked up as a member. The shell sorts `*`, which
  // fixes the member order that Extracted() relies on.
  test_support::CommandResult made =
      test_support::RunCommand("cd '" + folder.Path("members") + "' && zip -q -X ../archive.zip *");
  EXPECT_EQ(made.status, 0) << made.output;
  return folder.ReadFile("archive.zip");
}

// The MD5 digest of `bytes` as 32 upper-case digits, as the log shows it.
std::string Md5Of(const std::string& bytes) {
  test_support::TempFolder folder;
  folder.WriteFile("file", bytes);
  std::string computed;
  // ComputeFileChecksum reports success as 1 and works on a file, hence the temporary one.
  EXPECT_EQ(ComputeFileChecksum(folder.Path("file"), computed), 1);
  // The cast to unsigned char matters because std::toupper is undefined for negative values other
  // than EOF.
  for (char& c : computed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return computed;
}

// The first member replaces a file the game already has; the second is new to it. Their texts
// differ, so mixed-up contents would show.
const FileTree kMembers = {{"dialog.tlk", "the new talk table"},
                           {"dialogf.tlk", "its female twin"}};

class TalkTableTest : public test_support::InstalledGameTest {
 protected:
  const test_support::TempFolder& game() { return install_.game(); }
  std::string install_folder() { return game().path() + "\\"; }

  // The log of a successful unpacking: the archive's name, then one line per member of kMembers in
  // archive order. A change to kMembers needs the same change here.
  std::vector<LogEntry> Extracted(const std::string& archive) {
    return {Line("Extracting files from:  " + archive, kWhite),
            Line("inflating:  dialog.tlk", kWhite), Line("inflating:  dialogf.tlk", kWhite)};
  }
};

// After a local patch the archive is taken from the game folder, with no
// network at all; its name is the language's in lower case.
TEST_F(TalkTableTest, FromTheGameFolderAfterALocalPatch) {
  for (const char* language : {"English", "French"}) {
    SCOPED_TRACE(language);
    // Both passes share one log, so the first pass's lines would otherwise precede the second's
    // and fail the comparison.
    ui_.log.clear();
    std::string archive = language;
    for (char& c : archive) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    archive += "_dialog.zip";
    const std::string bytes = MakeTalkTableArchive(kMembers);
    game().WriteFile(archive, bytes);
    // Puts old text back before each pass; without it the second would start with the new table
    // already there.
    game().WriteFile("dialog.tlk", "the old talk table");
    UpdateTalkTable(context_, language, install_folder(), /*from_local_file=*/true);
    EXPECT_EQ(ui_.log, Extracted(archive));
    EXPECT_EQ(game().ReadFile("dialog.tlk"), "the new talk table");
    EXPECT_EQ(game().ReadFile("dialogf.tlk"), "its female twin");
    EXPECT_EQ(game().ReadFile(archive), bytes);
    // Leaves the second language only its own archive to find: "French" must lead to
    // french_dialog.zip.
    fs::remove(game().Path(archive));
  }
}

// With no archive in the game folder, the opening line is still logged, then unzip's message, its
// bare code and the summary follow in red.
TEST_F(TalkTableTest, AMissingLocalArchiveIsToldWithUnzipsCode) {
  UpdateTalkTable(context_, "English", install_folder(), /*from_local_file=*/true);
  EXPECT_EQ(ui_.log, (std::vector<LogEntry>{
                         Line("Extracting files from:  english_dialog.zip", kWhite),
                         Line("Unable to read zip file: english_dialog.zip", kRed),
                         Line("9", kRed),
                         Line("Unzip talk table return code: 9", kRed),
                     }));
  EXPECT_EQ(game().ReadFile("dialog.tlk"), test_support::TalkTable(0));
}

// After a download patch the archive comes from the patch host, checked
// against its checksum text.
class TalkTableOnlineTest : public TalkTableTest {
 protected:
  // Declared before `host_` because members are built in this order and destroyed in reverse: the
  // variable is set before the host starts and outlives it.
  test_support::ScopedEnvironment patch_host_name_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::PatchHost host_{{.ftp = false, .version_server = false}};

  // The lines of the checksum text's and the archive's download, up to the
  // checksum's verdict.
  static std::vector<LogEntry> DownloadLines() {
    // There are two connections, the first for the checksum text and the second for the archive.
    return {
        Line("Connecting... 127.0.0.1", kWhite),
        Line("Reading file: /zarnoth/english_dialog.md5", kYellow),
        Line("Downloading  english_dialog.md5", kWhite),
        Line("Connecting... 127.0.0.1", kWhite),
        Line("HTTP download attempt", kYellow),
        Line("Locate patch file  english_dialog.zip", kWhite),
        Line("Found patch file: english_dialog.zip", kYellow),
        Line("Downloading  english_dialog.zip 0 KB", kWhite),
        Line("Done downloading. ", kWhite),
    };
  }
};

TEST_F(TalkTableOnlineTest, DownloadedCheckedAndExtracted) {
  const std::string bytes = MakeTalkTableArchive(kMembers);
  host_.WriteFile("zarnoth/english_dialog.zip", bytes);
  // The digest is published with a line end, which must not make the comparison fail.
  host_.WriteFile("zarnoth/english_dialog.md5", Md5Of(bytes) + "\r\n");
  UpdateTalkTable(context_, "English", install_folder(), /*from_local_file=*/false);
  std::vector<LogEntry> expected = DownloadLines();
  expected.push_back(Line("Checksum passed: " + Md5Of(bytes), kYellow));
  for (const LogEntry& line : Extracted("english_dialog.zip")) expected.push_back(line);
  EXPECT_EQ(ui_.log, expected) << host_.Logs();
  EXPECT_EQ(game().ReadFile("english_dialog.zip"), bytes);
  EXPECT_EQ(game().ReadFile("dialog.tlk"), "the new talk table");
  EXPECT_EQ(game().ReadFile("dialogf.tlk"), "its female twin");
}

TEST_F(TalkTableOnlineTest, WithoutItsChecksumNothingIsDownloaded) {
  // The archive is on the host, so its absence from the game folder below is due to the missing
  // checksum text alone.
  host_.WriteFile("zarnoth/english_dialog.zip", MakeTalkTableArchive(kMembers));
  UpdateTalkTable(context_, "English", install_folder(), /*from_local_file=*/false);
  EXPECT_EQ(ui_.log, (std::vector<LogEntry>{
                         Line("Connecting... 127.0.0.1", kWhite),
                         Line("Reading file: /zarnoth/english_dialog.md5", kYellow),
                         Line("Can not find patch file: /zarnoth/english_dialog.md5", kRed),
                     }));
  EXPECT_FALSE(game().Exists("english_dialog.zip"));
  EXPECT_EQ(game().ReadFile("dialog.tlk"), test_support::TalkTable(0));
}

TEST_F(TalkTableOnlineTest, AnArchiveThatFailsItsChecksumIsNotExtracted) {
  const std::string bytes = MakeTalkTableArchive(kMembers);
  host_.WriteFile("zarnoth/english_dialog.zip", bytes);
  // A well-formed digest of other bytes, so the mismatch is what gets refused and not an
  // unreadable text.
  host_.WriteFile("zarnoth/english_dialog.md5", Md5Of("something else") + "\r\n");
  UpdateTalkTable(context_, "English", install_folder(), /*from_local_file=*/false);
  std::vector<LogEntry> expected = DownloadLines();
  // The line shows the digest of the bytes that arrived, not the one the host published.
  expected.push_back(Line("Checksum failed: " + Md5Of(bytes), kRed));
  expected.push_back(Line("The patch file failed to download correctly.", kRed));
  EXPECT_EQ(ui_.log, expected) << host_.Logs();
  // Unlike an archive that passes, a mismatching one does not stay in the game folder.
  EXPECT_FALSE(game().Exists("english_dialog.zip"));
  EXPECT_EQ(game().ReadFile("dialog.tlk"), test_support::TalkTable(0));
  // This file could only have come from the archive, so its absence shows that nothing was
  // unpacked.
  EXPECT_FALSE(game().Exists("dialogf.tlk"));
}

}  // namespace
}  // namespace ravelin
