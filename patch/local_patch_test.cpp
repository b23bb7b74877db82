/*
 * Exercises the local patch search, the patch library check and the patch notes box against real
 * files, with a recording user interface and a fake clock in place of the real ones. An Updater
 * supplies an installed game whose folder is the current folder, and LowDiskSpace moves that same
 * setup onto a small disk so that the free space is known. A test arranges files first, calls one
 * function on the shared context, then compares the return value with what was recorded: log
 * lines, boxes, sleeps, AbortFlag and the contents of "temp". The searched names are relative, so
 * the current folder must be set before the call.
 */
#include "patch/local_patch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/registry_access.h"
#include "platform/files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/game_folder.h"
#include "tests/support/installation.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/recording_ui.h"
#include "tests/support/tiny_disk.h"

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using LogEntry = test_support::RecordingUserInterface::LogEntry;
using Box = test_support::RecordingUserInterface::Box;
using test_support::FileTree;

using test_support::Line;

// An updater on an installed game of `kind`, with Debug on; its game folder
// is the current folder.
struct Updater {
  explicit Updater(test_support::GameKind kind = test_support::GameKind::kNormal)
      : install(test_support::GameFolderOptions{.kind = kind}) {
    // Attach needs the finished context, so it runs in the body, after the members below have been
    // built.
    install.Attach(context);
    context.flags.Debug = true;
  }
  const test_support::TempFolder& game() const { return install.game(); }
  FileTree Temp() const { return test_support::ReadTree(game().Path("temp")); }

  test_support::TestInstallation install;
  test_support::RecordingUserInterface ui;
  test_support::FakeClock clock;
  // Declared last because its initializer uses `install`, `ui` and `clock`, and members are built
  // in the order of declaration. It is also destroyed first, before the objects it was built from.
  AppContext context{install.Services(ui, clock)};
};

// A file of `size` bytes that takes no room on the disk.
void WriteSparseFile(const std::string& path, uint64_t size) {
  // A failed ASSERT leaves just this helper, not the test that called it. The file has to exist
  // before resize_file can extend it, and the extended part reads back as zero bytes.
  ASSERT_TRUE(ReplaceFileContents(path, "").ok());
  fs::resize_file(path, size);
}

// The archives a search finds with check only: nothing is asked, copied or
// logged.
TEST(FindLocalPatchFileTest, ChoosesTheGreatestMatchingArchive) {
  struct Case {
    const char* name;
    test_support::GameKind kind;
    // Paths relative to the game folder; one that starts with "temp/" or "sub/" lands below it,
    // where the search must not look.
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string found;  // empty: none
  };
  // The version "1.03" turns into the digits 103, so a name must contain "_from103" to match. In
  // the first row the two names differ first at "4" and "5", and the greater byte wins.
  const Case kCases[] = {
      {"greatest wins",
       test_support::GameKind::kNormal,
       {"xq_pc_english_from103_to104.zip", "xq_pc_english_from103_to105.zip"},
       {},
       "xq_pc_english_from103_to105.zip"},
      {"letter case ignored in the match",
       test_support::GameKind::kNormal,
       {"XQ_PC_English_From103_To104.ZIP"},
       {},
       "XQ_PC_English_From103_To104.ZIP"},
      // Upper-case letters sort before lower-case ones.
      {"letter case counts in the choice",
       test_support::GameKind::kNormal,
       {"XQ_PC_ENGLISH_FROM103_TO109.ZIP", "xq_pc_english_from103_to104.zip"},
       {},
       "xq_pc_english_from103_to104.zip"},
      {"another installed version",
       test_support::GameKind::kNormal,
       {"xq_pc_english_from102_to104.zip", "xq_pc_french_from103_to104.zip",
        "xq_pc_server_from103_to104.zip", "xq_pc_english_from103_to104.rar"},
       {},
       ""},
      {"a folder is no archive",
       test_support::GameKind::kNormal,
       {"xq_pc_english_from103_to104.zip"},
       {"xq_pc_english_from103_to105.zip"},
       "xq_pc_english_from103_to104.zip"},
      // Such a name would lead elsewhere once its "\" is read as a separator.
      {"a name with a backslash",
       test_support::GameKind::kNormal,
       {"xq_pc_english_from103_to104.zip", "xq_pc_english_from103_to109\\..\\..\\x.zip"},
       {},
       "xq_pc_english_from103_to104.zip"},
      {"only in temp",
       test_support::GameKind::kNormal,
       {"temp/xq_pc_english_from103_to104.zip", "sub/xq_pc_english_from103_to104.zip"},
       {},
       ""},
      {"a dedicated server",
       test_support::GameKind::kServerOnly,
       {"xq_pc_english_from103_to104.zip", "xq_pc_server_from103_to104.zip"},
       {},
       "xq_pc_server_from103_to104.zip"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new installation for each row, so that no archive of an earlier row can match.
    Updater updater(c.kind);
    updater.game().MakeFolder("temp");
    updater.game().MakeFolder("sub");
    for (const std::string& file : c.files) updater.game().WriteFile(file, "archive " + file);
    // Making a child folder turns the archive's name itself into a folder, which matches the
    // pattern but is not a regular file.
    for (const std::string& folder : c.folders) updater.game().MakeFolder(folder + "/inside");
    // A value set beforehand shows that a search without a match empties the name instead of
    // leaving it alone.
    std::string found = "left over";
    EXPECT_EQ(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/true),
              !c.found.empty());
    EXPECT_EQ(found, c.found);
    EXPECT_TRUE(updater.ui.log.empty());
    EXPECT_TRUE(updater.ui.boxes.empty());
    // With check only, "temp" must hold exactly what the row put there. The substr(5) drops the
    // five characters of "temp/", as the tree's names are relative to that folder.
    FileTree temp;
    for (const std::string& file : c.files)
      if (file.starts_with("temp/")) temp[file.substr(5)] = "archive " + file;
    EXPECT_EQ(updater.Temp(), temp);
    EXPECT_FALSE(updater.context.flags.AbortFlag);
  }
}

// Copied under its own name, over a read-only older copy; the archive in the
// game folder stays.
TEST(FindLocalPatchFileTest, CopiesTheArchiveIntoTemp) {
  Updater updater;
  const std::string name = "XQ_PC_English_From103_To104.ZIP";
  updater.game().WriteFile(name, "the archive");
  updater.game().WriteFile("temp/" + name, "an older copy");
  // Without its write permission the older copy stands for a read-only file, whose attribute
  // CopyIntoTemp resets before its first try.
  fs::permissions(updater.game().Path("temp/" + name), fs::perms::owner_write,
                  fs::perm_options::remove);
  std::string found;
  EXPECT_TRUE(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/false));
  EXPECT_EQ(found, name);
  EXPECT_EQ(updater.Temp(), (FileTree{{name, "the archive"}}));
  EXPECT_EQ(updater.game().ReadFile(name), "the archive");
  EXPECT_TRUE(updater.ui.log.empty());
  EXPECT_TRUE(updater.ui.boxes.empty());
  // The wait comes only between tries, so no sleep means that the first copy succeeded.
  EXPECT_EQ(updater.clock.sleeps(), 0);
  EXPECT_FALSE(updater.context.flags.AbortFlag);
}

// Both failures return before the search assigns `file_name`, which is why the caller's value
// survives here but is emptied when a search finds nothing.
TEST(FindLocalPatchFileTest, WithoutTheInstallFolderOrTheLanguageNothingIsSearched) {
  const LogEntry kNoFolder =
      Line("FindLocalPatchFile - Unable to get install directory from registry.", kRed);
  const LogEntry kNoLanguage =
      Line("FindLocalPatchFile - Unable to get language setting from talk table.", kRed);
  for (bool registry_fails : {true, false}) {
    SCOPED_TRACE(registry_fails);
    Updater updater;
    // A matching archive is present, so a false result cannot come from an empty search.
    updater.game().WriteFile("xq_pc_english_from103_to104.zip", "archive");
    updater.game().MakeFolder("temp");
    std::vector<LogEntry> expected;
    if (registry_fails) {
      updater.install.DeleteValue(updater.install.game_key(), "Path");
      expected = {kNoFolder};
    } else {
      fs::remove(updater.game().Path("dialog.tlk"));
      // The first two lines come from reading the talk table; FindLocalPatchFile adds its own
      // after that has failed, so the order matters.
      expected = {Line("Unable to read language setting from talk table.", kRed),
                  Line("File not found.", kRed), kNoLanguage};
    }
    std::string found = "untouched";
    EXPECT_FALSE(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/false));
    EXPECT_EQ(found, "untouched");
    EXPECT_EQ(updater.ui.log, expected);
    EXPECT_TRUE(updater.Temp().empty());
  }
}

// An updater whose game folder is a tiny disk of `kib` KiB, with the game's
// registry record and talk table, an empty "temp" and an archive of
// `archive_size` bytes that takes no room: three times the archive may not
// fit, and the user is asked whether to go on.
struct LowDiskSpace {
  LowDiskSpace(uint64_t kib, uint64_t archive_size) : disk(kib) {
    // The registry path leads to the talk table, while the archive search and the free space go by
    // the current folder. Both must point at the tiny disk.
    updater.install.SetValue(updater.install.game_key(), "Path", disk.path());
    // EXPECT rather than ASSERT, since a constructor cannot use the fatal form. Language 0 is the
    // one that gives "english" in the archive's name.
    EXPECT_TRUE(ReplaceFileContents(disk.Path("dialog.tlk"), test_support::TalkTable(0)).ok());
    fs::create_directory(disk.Path("temp"));
    // Being sparse, the archive may be larger than the disk: 1,024,000 bytes on one of 512 KiB,
    // for example.
    WriteSparseFile(disk.Path(kArchive), archive_size);
    EXPECT_TRUE(SetCurrentFolder(disk.path()).ok());
  }
  // Runs before the members are destroyed, and `disk` goes before `updater`, so the current folder
  // has left the disk by the time it disappears.
  ~LowDiskSpace() { EXPECT_TRUE(SetCurrentFolder(updater.game().path()).ok()); }
  FileTree Temp() const { return test_support::ReadTree(disk.Path("temp")); }

  // The message with its two markers filled in. An empty `free` leaves two spaces in a row before
  // "MB".
  static std::string Question(const std::string& needed, const std::string& free) {
    return "The updater needs approximately " + needed +
           " MB of free disk space to finish patching.\nYou currently have about " + free +
           " MB of free space available.\nDo you wish to continue patching?";
  }

  static constexpr char kArchive[] = "xq_pc_english_from103_to104.zip";
  Updater updater;
  test_support::TinyDisk disk;
};

// Below 1 MB free the free megabytes print as nothing at all.
TEST(LowDiskSpaceQuestionTest, CancelStopsThePatch) {
  struct Case {
    uint64_t disk_kib;
    uint64_t archive_size;
    std::string needed;
    std::string free;
  };
  // The expected texts follow from a size unit of 1,024,000 bytes: 10,240,000 bytes are 10 units,
  // times three is 30, and 29 is less than 30. The second archive is 1 unit and needs 3.
  const Case kCases[] = {
      // 29 MiB and a little: 29 MB free; 10,240,000 bytes need 30.
      {29 * 1024 + 64, 10240000, "30", "29"},
      {512, 1024000, "3", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.needed);
    LowDiskSpace low(c.disk_kib, c.archive_size);
    Updater& updater = low.updater;
    updater.ui.box_answer = MessageBoxAnswer::kCancel;
    std::string found;
    // Cancel still returns true, because an archive was found; a caller learns of the refusal from
    // AbortFlag alone.
    EXPECT_TRUE(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/false));
    EXPECT_EQ(found, LowDiskSpace::kArchive);
    EXPECT_EQ(updater.ui.boxes,
              (std::vector<Box>{{LowDiskSpace::Question(c.needed, c.free), "Low disk space warning",
                                 MessageBoxButtons::kOkCancel}}));
    EXPECT_EQ(updater.ui.log,
              (std::vector<LogEntry>{Line("Insufficient Disk Space to Apply Patch", kRed)}));
    EXPECT_TRUE(updater.context.flags.AbortFlag);
    EXPECT_TRUE(low.Temp().empty());
  }
}

TEST(LowDiskSpaceQuestionTest, OkGoesOn) {
  // Somewhat less than 2 MiB is free, which counts as 1 MB against the 3 needed, so the question
  // appears. The copy of 1,024,000 bytes still fits once the user goes on.
  LowDiskSpace low(2 * 1024, 1024000);
  Updater& updater = low.updater;
  // The recorder's answer is left at its default; anything but kCancel lets the patch continue.
  std::string found;
  EXPECT_TRUE(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/false));
  EXPECT_EQ(updater.ui.boxes,
            (std::vector<Box>{{LowDiskSpace::Question("3", "1"), "Low disk space warning",
                               MessageBoxButtons::kOkCancel}}));
  EXPECT_TRUE(updater.ui.log.empty());
  EXPECT_FALSE(updater.context.flags.AbortFlag);
  EXPECT_EQ(low.Temp(), (FileTree{{LowDiskSpace::kArchive, std::string(1024000, '\0')}}));
}

TEST(LowDiskSpaceQuestionTest, ThereIsNoQuestionWhenTheArchiveFits) {
  // About 7 MB are free against the 3 needed, so the copy is made without asking.
  LowDiskSpace low(8 * 1024, 1024000);
  Updater& updater = low.updater;
  std::string found;
  EXPECT_TRUE(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/false));
  EXPECT_TRUE(updater.ui.boxes.empty());
  EXPECT_TRUE(updater.ui.log.empty());
  EXPECT_EQ(low.Temp(), (FileTree{{LowDiskSpace::kArchive, std::string(1024000, '\0')}}));
}

// A drive with more than 4 TiB free (4100 GiB, which takes no memory until
// written): counted in 32 bits, its free space would wrap around to 4095 MB,
// less than three times a 2 GB archive.
TEST(LowDiskSpaceQuestionTest, AHugeDriveIsNotMistakenForAFullOne) {
  // The archive is 2000 units and needs 6000 MB, so a count wrapped to 4095 would bring up the
  // question.
  LowDiskSpace low(4100ull * 1024 * 1024 + 64, 2048000000);
  Updater& updater = low.updater;
  // Without "temp" the copy fails at once, instead of filling memory.
  fs::remove(low.disk.Path("temp"));
  std::string found;
  EXPECT_TRUE(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/false));
  const std::string target = "temp/xq_pc_english_from103_to104.zip";
  // The whole list of boxes is compared: the copy failure is the only one, so no question about
  // space was asked.
  EXPECT_EQ(updater.ui.boxes,
            (std::vector<Box>{{"Could not copy the file: " + target + " The file may be in use.",
                               "", MessageBoxButtons::kOk}}));
  EXPECT_FALSE(updater.context.flags.AbortFlag);
}

TEST(FindLocalPatchFileTest, ACopyThatFailsThreeTimesIsToldAndStillTrue) {
  Updater updater;
  updater.game().WriteFile("xq_pc_english_from103_to104.zip", "archive");
  updater.game().MakeFolder("temp");
  // A read-only mount refuses writes even to root, whom folder permissions would not stop.
  // Declared after `updater`, it is released before the game folder goes.
  test_support::ReadOnlyMount read_only(updater.game().Path("temp"));
  std::string found;
  EXPECT_TRUE(FindLocalPatchFile(updater.context, "1.03", found, /*check_only=*/false));
  EXPECT_EQ(found, "xq_pc_english_from103_to104.zip");
  const std::string target = "temp/xq_pc_english_from103_to104.zip";
  // The log line ends with the file's name; the box adds the hint that the file may be in use.
  EXPECT_EQ(updater.ui.log,
            (std::vector<LogEntry>{Line("Could not copy the file: " + target, kRed)}));
  EXPECT_EQ(updater.ui.boxes,
            (std::vector<Box>{{"Could not copy the file: " + target + " The file may be in use.",
                               "", MessageBoxButtons::kOk}}));
  // Three tries, 500 ms apart.
  EXPECT_EQ(updater.clock.sleeps(), 2);
  // Two waits of 500 ms on the fake clock, with none after the third and last try.
  EXPECT_EQ(updater.clock.NowMilliseconds(), 1000u);
  EXPECT_FALSE(updater.context.flags.AbortFlag);
}

TEST(IsPatchLibraryPresentTest, SaysWhenTheLibraryIsMissing) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    Updater updater;
    // The check asks only whether the path exists, so any contents will do.
    if (present) updater.game().WriteFile("Patchw32.dll", "library");
    EXPECT_EQ(IsPatchLibraryPresent(updater.context), present);
    EXPECT_EQ(updater.ui.log,
              present ? std::vector<LogEntry>{}
                      : std::vector<LogEntry>{Line("Could not find Patchw32.dll file.", kWhite)});
  }
}

TEST(ShowPatchNotesTest, TheFirstLineIsTheCaption) {
  struct Case {
    const char* name;
    std::optional<std::string> notes;  // none: no "patch.txt"
    std::optional<Box> box;
  };
  // A caption alone still opens a box, with empty text. In the last row the CR is stripped before
  // CR LF is added, so line ends are not doubled; the blank line stays, and the unfinished last
  // line gains an ending.
  const Case kCases[] = {
      {"no notes", std::nullopt, std::nullopt},
      {"one line", "Patch 1.04\n", Box{"", "Patch 1.04", MessageBoxButtons::kOk}},
      {"several lines", "Patch 1.04\nFixed: one\nFixed: two\n",
       Box{"Fixed: one\r\nFixed: two\r\n", "Patch 1.04", MessageBoxButtons::kOk}},
      {"CR LF and no end on the last line", "Patch 1.04\r\nFixed: one\r\n\r\nFixed: two",
       Box{"Fixed: one\r\n\r\nFixed: two\r\n", "Patch 1.04", MessageBoxButtons::kOk}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Updater updater;
    if (c.notes) updater.game().WriteFile("patch.txt", *c.notes);
    ShowPatchNotes(updater.context);
    EXPECT_EQ(updater.ui.boxes, c.box ? std::vector<Box>{*c.box} : std::vector<Box>{});
    EXPECT_TRUE(updater.ui.log.empty());
    // The notes must be unchanged afterwards. A missing file reads as empty here, so the next
    // check tells it apart from an empty one.
    EXPECT_EQ(updater.game().ReadFile("patch.txt"), c.notes.value_or(""));
    EXPECT_EQ(updater.game().Exists("patch.txt"), c.notes.has_value());
  }
}

}  // namespace
}  // namespace ravelin
