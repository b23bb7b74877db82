// The game patch procedure on the local path, where no network is needed:
// the order of its steps, the patch library fetched when missing, and the
// update that a stopped run left unfinished. The online path runs against a
// real patch host in tests/game_patch_program_test.cpp.

#include "patch/game_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "net/patch_host.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using LogEntry = test_support::RecordingUserInterface::LogEntry;
using test_support::FileTree;

constexpr char kArchive[] = "xq_pc_english_from103_to104.zip";
constexpr char kPatched[] = "Your game has been successfully patched.";
constexpr char kAborted[] = "The patch has been aborted";
constexpr char kFinishing[] =
    "Finishing the game update that was stopped before its end: xq_pc_english_from103_to104.zip";

using test_support::Line;

FileTree Digests(const FileTree& tree) {
  FileTree digests;
  for (const auto& [name, contents] : tree) {
    digests[name] = std::to_string(contents.size()) + " bytes, " +
                    std::to_string(std::hash<std::string>{}(contents));
  }
  return digests;
}

// The files of the game that a patch may touch, each name with its size and
// a digest of its contents (short enough to read when a test fails); what
// the updater keeps for itself is left out.
FileTree GameTree(const std::string& folder) {
  FileTree tree = test_support::ReadTree(folder);
  for (auto it = tree.begin(); it != tree.end();) {
    const std::string& name = it->first;
    bool own = name.rfind("temp/", 0) == 0 || name.rfind("utils/", 0) == 0 ||
               name.rfind("logs/", 0) == 0 || name == "ravelin.exe" || name == "Patchw32.dll" ||
               name == kArchive;
    it = own ? tree.erase(it) : std::next(it);
  }
  return tree;
}
FileTree GameFiles(const std::string& folder) { return Digests(GameTree(folder)); }

// An installed English game at 1.03 with the patch library, and a patch
// archive to 1.04 lying in its folder: the patch file changes the game's
// executable and a data file, adds one and deletes one; a new file and the
// notes come as ordinary members.
class GamePatchTest : public test_support::InstalledGameTest {
 protected:
  GamePatchTest() {
    game().MakeFolder("temp");  // as the Update command makes it
    fs::copy_file(RAVELIN_PATCH_LIBRARY, game().Path("Patchw32.dll"));
    game().WriteFile("data/levels.dat", test_support::BinaryLike(40000, 1));
    game().WriteFile("data/old.txt", "gone in 1.04");
    old_ = GameTree(game().path());

    new_ = old_;
    new_["zarnoth.exe"] =
        test_support::MakeVersionedExecutable(test_support::GameVersionInfo({1, 0, 4, 0}, "051"));
    new_["data/levels.dat"] = test_support::ScatterEdits(old_["data/levels.dat"], 20, 2);
    new_["data/added.dat"] = test_support::BinaryLike(5000, 3);
    new_.erase("data/old.txt");
    test_support::MakePatch(old_, new_, build_.Path("zarnoth104.rtp"));
    build_.WriteFile("maps.txt", "the new maps");
    build_.WriteFile("patch.txt", "Patch 1.04\nBetter maps.\n");
    new_["maps.txt"] = "the new maps";
    new_["patch.txt"] = "Patch 1.04\nBetter maps.\n";
    MakeArchive(game().Path(kArchive), {"zarnoth104.rtp", "maps.txt", "patch.txt"});
  }

  const test_support::TempFolder& game() { return install_.game(); }

  // A ZIP archive at `path` of files of the build folder.
  void MakeArchive(const std::string& path, const std::vector<std::string>& members) {
    std::string command = "cd '" + build_.path() + "' && zip -q -0 '" + path + "'";
    for (const std::string& member : members) command += " '" + member + "'";
    test_support::CommandResult result = test_support::RunCommand(command);
    ASSERT_EQ(result.status, 0) << result.output;
  }

  bool Run(const std::string& installed_version = "1.03", bool connected = false) {
    return PatchUpdateGame(context_, install_.folder() + "/", installed_version, connected,
                           [this](AppContext&, const std::string& folder) {
                             autopatcher_folders_.push_back(folder);
                             if (autopatcher_brings_library_) {
                               fs::copy_file(RAVELIN_PATCH_LIBRARY, game().Path("Patchw32.dll"));
                             }
                             return autopatcher_result_;
                           });
  }

  std::string LogText() const {
    std::string text;
    for (const LogEntry& entry : ui_.log) text += std::to_string(entry.colour) + " " + entry.text;
    return text;
  }
  bool Logged(const std::string& text) const {
    return std::any_of(ui_.log.begin(), ui_.log.end(),
                       [&](const LogEntry& entry) { return entry.text == text + "\r\n"; });
  }
  // Where the line `text` first stands in the log; the log's size when it
  // is not there.
  size_t LineAt(const std::string& text) const {
    auto it = std::find_if(ui_.log.begin(), ui_.log.end(),
                           [&](const LogEntry& entry) { return entry.text == text + "\r\n"; });
    return static_cast<size_t>(it - ui_.log.begin());
  }

  // The game as a run of the update to 1.04 leaves it when it is stopped
  // once the binary patch has begun: the game's files old or patched, the
  // other members not placed, and the record of the update.
  void LeaveUnfinished(bool files_patched) {
    test_support::WriteTree(game().path(), old_);
    for (const char* name : {"data/added.dat", "maps.txt", "patch.txt"}) {
      fs::remove(game().Path(name));
    }
    if (files_patched) {
      FileTree patched = new_;
      patched.erase("maps.txt");
      patched.erase("patch.txt");
      fs::remove(game().Path("data/old.txt"));
      test_support::WriteTree(game().path(), patched);
    }
    game().WriteFile(kUnfinishedPatchRecord,
                     std::string("archive=") + kArchive + "\nlocal=1\nfrom=1.03\n");
  }

  test_support::TempFolder build_;
  FileTree old_;
  FileTree new_;
  std::vector<std::string> autopatcher_folders_;
  bool autopatcher_result_ = true;
  bool autopatcher_brings_library_ = false;
};

TEST_F(GamePatchTest, ALocalArchiveIsAppliedInOrderAndLeavesNothingBehind) {
  ASSERT_TRUE(Run()) << LogText();
  EXPECT_EQ(GameFiles(game().path()), Digests(new_));
  EXPECT_TRUE(game().Exists(kArchive)) << "the player's own archive is kept";
  EXPECT_FALSE(game().Exists(std::string("temp/") + kArchive)) << "its copy in temp is not";
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
  EXPECT_FALSE(game().Exists("zarnoth104.rtp"));
  EXPECT_TRUE(autopatcher_folders_.empty());

  const std::string version_line = "Your game version is: 1.04 English";
  std::vector<size_t> order = {
      LineAt("PatchUpdateGame->FindLocalPatchFile.No local patch file found."),
      LineAt(std::string("Patching from local file: ") + kArchive),
      LineAt(std::string("Extracting files from:  temp\\") + kArchive),
      LineAt(kPatched),
      LineAt(version_line),
  };
  EXPECT_EQ(order[0], ui_.log.size()) << "a local archive was found";
  order.erase(order.begin());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_LT(order.back(), ui_.log.size());
  EXPECT_EQ(ui_.log[LineAt(kPatched)].colour, kGreen);
  EXPECT_EQ(ui_.title, "Ravelin - " + version_line);
  EXPECT_EQ(ui_.game_version_label, version_line);
  ASSERT_EQ(ui_.boxes.size(), 1u) << "the patch notes";
  EXPECT_EQ(ui_.boxes[0].caption, "Patch 1.04");
  EXPECT_EQ(ui_.boxes[0].text, "Better maps.\r\n");
}

TEST_F(GamePatchTest, SavedPatchFilesStayInTemp) {
  context_.install.keep_patch_files = true;
  ASSERT_TRUE(Run()) << LogText();
  EXPECT_TRUE(game().Exists(std::string("temp/") + kArchive));
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
}

// Before a local archive is applied, a missing patch library is fetched by
// the updater's own update when the machine is connected.
TEST_F(GamePatchTest, AMissingLibraryIsFetchedOnlyWhenConnected) {
  struct Case {
    const char* name;
    bool connected;
    bool autopatcher_result;
    bool patched;
    std::vector<std::string> last_lines;
  };
  const Case kCases[] = {
      {"offline",
       false,
       true,
       false,
       {"Could not find Patchw32.dll file.", "Abort due to missing DLL and no Internet Connection.",
        kAborted}},
      {"fetch fails",
       true,
       false,
       false,
       {"Retrieving needed files from the Internet.",
        "PatchUpdateGame->PatchUpdateAutoPatcher: Failed to get needed DLLs", kAborted}},
      {"fetched", true, true, true, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(game().Path("Patchw32.dll"));
    ui_.log.clear();
    autopatcher_folders_.clear();
    autopatcher_result_ = c.autopatcher_result;
    autopatcher_brings_library_ = c.autopatcher_result;
    EXPECT_EQ(Run("1.03", c.connected), c.patched);
    EXPECT_EQ(autopatcher_folders_.size(), c.connected ? 1u : 0u);
    if (c.connected) {
      EXPECT_EQ(autopatcher_folders_[0], install_.folder() + "/");
    }
    EXPECT_EQ(GameFiles(game().path()), Digests(c.patched ? new_ : old_));
    if (!c.patched) {
      ASSERT_GE(ui_.log.size(), c.last_lines.size());
      std::vector<std::string> last;
      for (size_t i = ui_.log.size() - c.last_lines.size(); i < ui_.log.size(); ++i) {
        last.push_back(ui_.log[i].text.substr(0, ui_.log[i].text.size() - 2));
      }
      EXPECT_EQ(last, c.last_lines);
      EXPECT_EQ(ui_.log.back().colour, kRed);
    }
  }
}

TEST_F(GamePatchTest, AnAbortBeforeTheLocalPatchStopsIt) {
  context_.flags.AbortFlag = true;
  EXPECT_FALSE(Run());
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[ui_.log.size() - 2], Line("Abort before patching from local file.", kYellow));
  EXPECT_EQ(ui_.log.back(), Line(kAborted, kRed));
  EXPECT_EQ(GameFiles(game().path()), Digests(old_));
}

TEST_F(GamePatchTest, WithoutArchiveOrConnectionNothingHappens) {
  fs::remove(game().Path(kArchive));
  EXPECT_FALSE(Run());
  const std::vector<LogEntry> expected = {
      Line("PatchUpdateGame->FindLocalPatchFile.No local patch file found.", kYellow),
      Line("PatchUpdateGameUser Not Connected.", kYellow),
      Line("A connection to the Internet was not detected.", kRed),
      Line("Get the critical rebuild.", kRed),
      Line(SupportPageAddress(), kRed),
      Line(kAborted, kRed),
  };
  ASSERT_GE(ui_.log.size(), expected.size());
  EXPECT_EQ(std::vector<LogEntry>(ui_.log.end() - expected.size(), ui_.log.end()), expected);
}

// A damaged archive is refused before anything in the game changes, and
// leaves no record of an update to finish.
TEST_F(GamePatchTest, AnUnreadableArchiveChangesNothing) {
  game().WriteFile(kArchive, "not an archive");
  EXPECT_FALSE(Run());
  const std::string path = std::string("temp\\") + kArchive;
  const std::vector<LogEntry> expected = {
      Line("Unable to read zip file: " + path, kRed),
      Line("The file may be corrupted. You may want to try deleting this file and then attempt "
           "to update your game again.",
           kRed),
      Line(kAborted, kRed),
      Line("9", kRed),
      Line("Unzip return code: 9", kRed),
  };
  ASSERT_GE(ui_.log.size(), expected.size());
  EXPECT_EQ(std::vector<LogEntry>(ui_.log.end() - expected.size(), ui_.log.end()), expected);
  EXPECT_EQ(GameFiles(game().path()), Digests(old_));
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
}

// A run stopped once its binary patch had begun is finished by the next one,
// from the archive in "temp", whatever state the game's files were left in.
TEST_F(GamePatchTest, AnUnfinishedUpdateIsFinishedFirst) {
  struct Case {
    const char* name;
    bool files_patched;  // the library had finished the game's files
  };
  for (Case c : {Case{"before the patch", false}, Case{"after the patch", true}}) {
    SCOPED_TRACE(c.name);
    LeaveUnfinished(c.files_patched);
    // The player's archive is gone: only the copy in "temp" is left.
    fs::rename(game().Path(kArchive), game().Path(std::string("temp/") + kArchive));
    ui_.log.clear();

    ASSERT_TRUE(Run(c.files_patched ? "1.04" : "1.03")) << LogText();
    EXPECT_EQ(ui_.log.front(), Line(kFinishing, kWhite));
    EXPECT_FALSE(Logged("PatchUpdateGame->FindLocalPatchFile.No local patch file found."));
    EXPECT_TRUE(Logged(kPatched));
    EXPECT_EQ(GameFiles(game().path()), Digests(new_));
    EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
    EXPECT_FALSE(game().Exists(std::string("temp/") + kArchive));
    // Put back for the next case.
    MakeArchive(game().Path(kArchive), {"zarnoth104.rtp", "maps.txt", "patch.txt"});
  }
}

// A finishing run that fails keeps the record, also before the binary
// patch: the game's files may be new already, and dropping the record would
// leave the game at "1.04" without the rest of the update for good. A
// missing patch library is fetched first when connected.
TEST_F(GamePatchTest, AFinishingRunThatFailsKeepsTheRecord) {
  LeaveUnfinished(/*files_patched=*/true);
  fs::rename(game().Path(kArchive), game().Path(std::string("temp/") + kArchive));
  fs::remove(game().Path("Patchw32.dll"));  // lost with the kill
  EXPECT_FALSE(Run("1.04"));
  EXPECT_TRUE(Logged("Abort due to missing DLL and no Internet Connection."));
  EXPECT_TRUE(game().Exists(kUnfinishedPatchRecord));
  EXPECT_TRUE(autopatcher_folders_.empty());

  autopatcher_brings_library_ = true;
  ui_.log.clear();
  ASSERT_TRUE(Run("1.04", /*connected=*/true)) << LogText();
  EXPECT_EQ(autopatcher_folders_, std::vector<std::string>{install_.folder() + "/"});
  EXPECT_LT(LineAt("Retrieving needed files from the Internet."), LineAt(kPatched));
  EXPECT_EQ(GameFiles(game().path()), Digests(new_));
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
}

// An update that cannot be finished is tried on three runs, each telling
// what is left, then given up with where to find help; the run then goes on
// from the version the game reads, and later runs no longer try it.
TEST_F(GamePatchTest, AnUpdateThatCannotBeFinishedIsGivenUpAfterThreeRuns) {
  LeaveUnfinished(/*files_patched=*/true);
  fs::rename(game().Path(kArchive), game().Path(std::string("temp/") + kArchive));
  game().MakeFolder("maps.txt/inside");  // a member can never be placed
  const std::string kGiveUp =
      "The game update could not be completed and has been given up. If the game does not run, "
      "visit the support page or reinstall the game: " +
      SupportPageAddress();
  const char* const kTold[] = {
      "The game update could not be finished. The updater will try again the next 2 times it "
      "runs.",
      "The game update could not be finished. The updater will try again the next time it runs.",
  };
  for (const char* told : kTold) {
    SCOPED_TRACE(told);
    ui_.log.clear();
    EXPECT_FALSE(Run("1.04"));
    EXPECT_EQ(ui_.log.front(), Line(kFinishing, kWhite));
    EXPECT_EQ(ui_.log.back(), Line(told, kRed));
    EXPECT_TRUE(game().Exists(kUnfinishedPatchRecord));
  }
  ui_.log.clear();
  EXPECT_FALSE(Run("1.04")) << "offline, without an archive for 1.04";
  EXPECT_LT(LineAt(kGiveUp),
            LineAt("PatchUpdateGame->FindLocalPatchFile.No local patch file found."));
  EXPECT_LT(LineAt("PostUnzipCopyPatchFiles failed."), LineAt(kGiveUp));
  EXPECT_EQ(ui_.log.back(), Line(kAborted, kRed));
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));

  ui_.log.clear();
  EXPECT_FALSE(Run("1.04"));
  EXPECT_EQ(LineAt(kFinishing), ui_.log.size()) << "not tried again";
  EXPECT_EQ(LineAt(kGiveUp), ui_.log.size());
}

// A game archive never brings the updater's programs or the patch library,
// whatever the letter case: they come only with the updater's own update,
// which checks them. The game stays at its version.
TEST_F(GamePatchTest, AnArchiveWithTheUpdatersOwnFilesIsRefused) {
  build_.WriteFile("Ravelin.EXE", "not the updater");
  build_.WriteFile("patchw32.dll", "not the library");
  fs::remove(game().Path(kArchive));
  MakeArchive(game().Path(kArchive),
              {"zarnoth104.rtp", "maps.txt", "Ravelin.EXE", "patchw32.dll", "patch.txt"});
  const std::string updater_before = game().ReadFile("ravelin.exe");
  EXPECT_FALSE(Run());
  const std::vector<LogEntry> expected = {
      Line("Refused a file of the updater in the patch archive: Ravelin.EXE", kRed),
      Line("Refused a file of the updater in the patch archive: patchw32.dll", kRed),
      Line("Get the critical rebuild.", kRed),
      Line(SupportPageAddress(), kRed),
      Line(kAborted, kRed),
  };
  ASSERT_GE(ui_.log.size(), expected.size());
  EXPECT_EQ(std::vector<LogEntry>(ui_.log.end() - expected.size(), ui_.log.end()), expected);
  EXPECT_EQ(GameFiles(game().path()), Digests(old_));
  EXPECT_EQ(game().ReadFile("ravelin.exe"), updater_before);
  EXPECT_EQ(fs::file_size(game().Path("Patchw32.dll")), fs::file_size(RAVELIN_PATCH_LIBRARY));
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
  EXPECT_EQ(test_support::ReadTree(game().Path("temp")),
            (FileTree{{kArchive, game().ReadFile(kArchive)}}));
}

// Without its archive in "temp", an unfinished update is fetched again for
// the version it started from (here the player's archive, still in the game
// folder), although the game's executable reads the new version already.
TEST_F(GamePatchTest, AnUnfinishedUpdateWithoutItsArchiveIsFetchedAgain) {
  LeaveUnfinished(/*files_patched=*/true);
  ASSERT_TRUE(Run("1.04")) << LogText();
  EXPECT_EQ(ui_.log.front(), Line(kFinishing, kWhite));
  EXPECT_TRUE(Logged(std::string("Patching from local file: ") + kArchive));
  EXPECT_EQ(GameFiles(game().path()), Digests(new_));
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
}

TEST_F(GamePatchTest, ADamagedRecordIsDropped) {
  for (const char* record : {"archive=../x.zip\nlocal=0\nfrom=1.03\n", "archive=",
                             "archive=a.zip\nlocal=0\n", "archive=a.zip\nfrom=1.03\n"}) {
    SCOPED_TRACE(record);
    test_support::WriteTree(game().path(), old_);
    game().WriteFile(kUnfinishedPatchRecord, record);
    ui_.log.clear();
    ASSERT_TRUE(Run()) << "the local archive is applied all the same";
    EXPECT_EQ(ui_.log.front(),
              Line("PatchUpdateGame dropped a damaged record of an unfinished update: "
                   "utils/unfinished-patch.txt",
                   kYellow));
    EXPECT_EQ(GameFiles(game().path()), Digests(new_));
    EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
    fs::remove(game().Path("data/added.dat"));
    fs::remove(game().Path("maps.txt"));
    fs::remove(game().Path("patch.txt"));
  }
}

// When the game's files are patched but a member cannot be moved into place,
// the record stays, and the next run finishes the update once the cause is
// gone instead of finding the game "up to date" with files missing.
TEST_F(GamePatchTest, APlacementFailureIsFinishedByTheNextRun) {
  game().MakeFolder("maps.txt");  // a folder where a member goes
  EXPECT_FALSE(Run());
  EXPECT_EQ(ui_.log.back(), Line(kAborted, kRed));
  EXPECT_TRUE(Logged("PostUnzipCopyPatchFiles failed."));
  EXPECT_TRUE(game().Exists(kUnfinishedPatchRecord));
  EXPECT_EQ(game().ReadFile("data/levels.dat"), new_["data/levels.dat"]);

  fs::remove(game().Path("maps.txt"));
  fs::remove(game().Path(kArchive));  // the player cleaned up meanwhile
  ui_.log.clear();
  ASSERT_TRUE(Run()) << LogText();
  EXPECT_EQ(GameFiles(game().path()), Digests(new_));
  EXPECT_FALSE(game().Exists(kUnfinishedPatchRecord));
}

}  // namespace
}  // namespace ravelin
