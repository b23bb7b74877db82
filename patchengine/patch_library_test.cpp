// The library as the updater uses it: "Patchw32.dll" in the game folder,
// loaded from there by an explicit path, called through its C entry.
#include <gtest/gtest.h>

#include <filesystem>

#include "patchengine/patch_api.h"
#include "platform/dynamic_library.h"
#include "tests/support/kill_run.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

using test_support::FileTree;

// Both game trees are built from this one string: the new program is an edited copy of the old
// one, so its patch entry depends on the old bytes. ReportsErrorsWithTheirNumber relies on that
// dependence.
const std::string kExe = test_support::BinaryLike(1 << 20, 11);

// Together with NewGame this covers each kind of entry: two changed files, one new and two
// deleted, five in all. "maps" holds a single file, so deleting it empties the folder, while
// "data" still has new.bif.
FileTree OldGame() {
  return {{"zarnoth.exe", kExe},
          {"dialog.tlk", "talk 1"},
          {"data/gone.bif", "gone"},
          {"maps/old.are", "an area no more"}};
}

FileTree NewGame() {
  return {{"zarnoth.exe", test_support::ScatterEdits(kExe, 20, 12)},
          {"dialog.tlk", "talk 2"},
          {"data/new.bif", "new"}};
}

// The notifications of one call, as "id parameter" texts; a run of 5s is
// kept as one "5".
std::vector<std::string> notifications;
// Index into `notifications`, counted from 0, of the one to answer with null. With -1 nothing
// matches, because the index is taken after an entry has been added.
int stop_at_notification = -1;
// Only the address matters: any non-null answer tells the library to go on.
int go_on_slot;

// The callback receives no context pointer, so it records into globals. The parameter's type
// depends on the id, and numbers arrive as the address of a local in the library, so they must be
// copied before returning.
void* RecordNotification(uint32_t id, void* parameter) {
  std::string text = std::to_string(id);
  if (id == kPatchNotifyFileCount) {
    text += " " + std::to_string(*static_cast<uint32_t*>(parameter));
  } else if (id == kPatchNotifyFile || id == kPatchNotifyError) {
    text += " " + std::string(static_cast<const char*>(parameter));
  } else if (id == kPatchNotifyProgress) {
    uint32_t position = *static_cast<uint32_t*>(parameter);
    EXPECT_LE(position, 32768u);
    // A repeated progress report returns before it is stored, so it does not shift the index that
    // stop_at_notification counts by.
    if (!notifications.empty() && notifications.back() == "5") return &go_on_slot;
  }
  notifications.push_back(text);
  if (static_cast<int>(notifications.size()) - 1 == stop_at_notification) return nullptr;
  return &go_on_slot;
}

// Loads the library from the game folder as the updater does.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& folder) {
    std::string path = folder + "/" + RAVELIN_PATCH_LIBRARY_NAME;
    std::filesystem::copy_file(RAVELIN_PATCH_LIBRARY, path,
                               std::filesystem::copy_options::overwrite_existing);
    Status loaded = library_.Load(path);
    EXPECT_TRUE(loaded.ok()) << loaded.message();
    apply = library_.FindFunction<RTPatchApply32Function>("RTPatchApply32");
    finish = library_.FindFunction<FinishInterruptedPatchFunction>("FinishInterruptedPatch");
    EXPECT_NE(apply, nullptr);
    EXPECT_NE(finish, nullptr);
    // On Linux a loaded library stays mapped after its file is unlinked. Removing the copy keeps
    // it out of the folder trees that the tests compare.
    std::filesystem::remove(path);
  }

  RTPatchApply32Function apply = nullptr;
  FinishInterruptedPatchFunction finish = nullptr;

 private:
  DynamicLibrary library_;
};

class PatchLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::WriteTree(game_.path(), OldGame());
    test_support::MakePatch(OldGame(), NewGame(), game_.Path("patch104.rtp"));
    // The recorder's globals outlive a test, so each test has to start from a cleared state.
    notifications.clear();
    stop_at_notification = -1;
  }

  // The command line the updater builds: quoted folder, quoted patch name.
  uint32_t Apply(const std::string& patch_name = "patch104.rtp") {
    // The patch is given by bare name, not by a path inside the folder argument.
    std::string command_line = "\"" + game_.path() + "\" \"" + patch_name + "\" -u ";
    return library_.apply(command_line.c_str(), RecordNotification, 1);
  }

  // The game folder as it is, without the patch file.
  FileTree Game() const {
    FileTree tree = test_support::ReadTree(game_.path());
    tree.erase("patch104.rtp");
    return tree;
  }

  // Members are constructed in declaration order, and library_ needs game_'s path, so game_ must
  // stay first.
  test_support::TempFolder game_{/*enter=*/true};
  LoadedLibrary library_{game_.path()};
};

TEST_F(PatchLibraryTest, AppliesAPatchAsTheUpdaterCallsIt) {
  EXPECT_EQ(Apply(), 0u);
  EXPECT_EQ(Game(), NewGame());
  // New and changed files come first, then the deletions. The "5" before the first name is
  // progress reported before any file has started.
  EXPECT_EQ(notifications,
            (std::vector<std::string>{"6 5", "5", "7 data/new.bif", "5", "8", "7 dialog.tlk", "5",
                                      "8", "7 zarnoth.exe", "5", "8", "7 data/gone.bif", "5", "8",
                                      "7 maps/old.are", "5", "8"}));
  // A FileTree maps file paths to contents, so the emptied folder is checked separately.
  EXPECT_FALSE(std::filesystem::exists(game_.Path("maps")));
}

TEST_F(PatchLibraryTest, ReportsErrorsWithTheirNumber) {
  test_support::WriteWholeFile(game_.Path("zarnoth.exe"), "another version");
  EXPECT_EQ(Apply(), 32769u);
  EXPECT_EQ(notifications,
            (std::vector<std::string>{"6 5", "5", "7 data/new.bif", "5", "8", "7 dialog.tlk", "5",
                                      "8", "7 zarnoth.exe",
                                      "3 ept36: Old file has unexpected contents: zarnoth.exe"}));
  // Two files were already reported done when the third failed, yet neither shows in the folder:
  // finished files wait in staging until all of them are ready.
  FileTree expected = OldGame();
  expected["zarnoth.exe"] = "another version";
  EXPECT_EQ(Game(), expected);
}

TEST_F(PatchLibraryTest, RefusesBadCommandLines) {
  struct Case {
    std::string command_line;
    std::string error;
  };
  const Case cases[] = {
      {"", "ept4: Folder does not exist: no folder given"},
      {"\"" + game_.path() + "\" \"patch104.rtp\" -q", "ept1: Illegal input option: -q"},
      {"\"" + game_.path() + "\" \"missing.rtp\" -u ", "ept6: Cannot find patch file: missing.rtp"},
      {"\"" + game_.Path("nowhere") + "\" \"patch104.rtp\" -u ",
       "ept4: Folder does not exist: " + game_.Path("nowhere")},
  };
  for (const Case& c : cases) {
    notifications.clear();
    EXPECT_EQ(library_.apply(c.command_line.c_str(), RecordNotification, 1), 32769u);
    // The error must be the only notification: no file count or progress precedes it.
    EXPECT_EQ(notifications, std::vector<std::string>{"3 " + c.error});
  }
  EXPECT_EQ(Game(), OldGame());
}

TEST_F(PatchLibraryTest, ANullFromTheCallbackStopsTheRun) {
  // Counting from 0: "6 5", "5", "7 data/new.bif", "5", "8", then "7 dialog.tlk" at 5.
  stop_at_notification = 5;  // the second file's name
  EXPECT_EQ(Apply(), 32769u);
  // Nothing follows the refused notification, not even an error text.
  EXPECT_EQ(notifications.size(), 6u);
  EXPECT_EQ(Game(), OldGame());
  EXPECT_EQ(library_.finish(game_.path().c_str()), 0u);
  EXPECT_EQ(Game(), OldGame());
}

TEST_F(PatchLibraryTest, AcceptsFoldersLongerThanTheUpdatersCommandLine) {
  std::string deep = game_.path();
  // Three levels of 101 characters each add 303, which alone exceeds the 259 checked below. The
  // patch file stays in game_, so its bare name must be found without the help of the folder
  // argument.
  for (int i = 0; i < 3; ++i) deep += "/" + std::string(100, 'a' + i);
  test_support::WriteTree(deep, OldGame());
  std::string command_line = "\"" + deep + "\" \"patch104.rtp\" -u ";
  ASSERT_GT(command_line.size(), 259u);
  EXPECT_EQ(library_.apply(command_line.c_str(), RecordNotification, 1), 0u);
  EXPECT_EQ(test_support::ReadTree(deep), NewGame());
}

// A run killed at a chosen point, in a process of its own, is put right by
// the library the next time it works on the folder: rolled back before the
// swap began, finished after, down to the folder that the deletions emptied.
TEST_F(PatchLibraryTest, ARunKilledAnywhereIsPutRightOnTheNextLoad) {
  struct Case {
    std::string kill_point;
    bool finished;  // the folder ends at the new version
  };
  // "committed" is the dividing line: a run killed before it is rolled back, one killed at it or
  // later is completed.
  const Case cases[] = {
      {"staged 1", false}, {"staged 4", false}, {"committed", true},
      {"swapped 1", true}, {"swapped 3", true}, {"swapped 5", true},
  };
  for (bool by_next_patch_run : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kill_point + (by_next_patch_run ? ", next run" : ", finish entry"));
      // The previous round may have ended at either version, so both subfolders are cleared before
      // the old tree is written again.
      std::filesystem::remove_all(game_.Path("data"));
      std::filesystem::remove_all(game_.Path("maps"));
      test_support::WriteTree(game_.path(), OldGame());
      std::filesystem::remove(game_.Path("data/new.bif"));
      ASSERT_NO_FATAL_FAILURE(
          test_support::RunKilledAt(game_.path(), game_.Path("patch104.rtp"), c.kill_point));
      // Without a journal there would be nothing to recover, and the "staged" cases would pass on
      // an untouched old folder.
      ASSERT_TRUE(std::filesystem::exists(game_.Path(".ravelin-patch-journal")));

      if (by_next_patch_run) {
        notifications.clear();
        // Either recovery leads to the new version here: a rolled-back folder is patched afresh,
        // and a completed one accepts the same patch again.
        EXPECT_EQ(Apply(), 0u);
        EXPECT_EQ(Game(), NewGame());
        EXPECT_FALSE(std::filesystem::exists(game_.Path("maps")));
      } else {
        EXPECT_EQ(library_.finish(game_.path().c_str()), 0u);
        EXPECT_EQ(Game(), c.finished ? NewGame() : OldGame());
        EXPECT_EQ(std::filesystem::exists(game_.Path("maps")), !c.finished);
      }
    }
  }
}

}  // namespace
}  // namespace ravelin::patchengine
