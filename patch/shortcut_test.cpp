#include "patch/shortcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "tests/support/desktop_entries.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using test_support::ScopedEnvironment;
using test_support::TempFolder;
using Keys = std::vector<std::pair<std::string, std::string>>;

// A game patch's shortcut on an installed game, the user's folders and the
// machine's applications menu all in the test's own folders.
class ShortcutTest : public test_support::InstalledGameTest {
 protected:
  ShortcutTest() {
    folders_.home.MakeFolder("Desktop");
    install_.game().WriteFile("Game Tools/tool $1.sh", "#!/bin/sh\n");
    install_.game().WriteFile("editor", "#!/bin/sh\n");
  }

  std::string Game(std::string_view relative) const { return install_.game().Path(relative); }
  std::string UserMenu(std::string_view relative) const {
    return folders_.home.Path(".local/share/applications/" + std::string(relative));
  }

  // What the shortcut file in "temp" makes.
  bool FromFile(std::string_view text) {
    install_.game().WriteFile("temp/shortcut.txt", text);
    bool result = CreateShortcutFromFile(context_, "shortcut.txt", folders_.roots);
    EXPECT_FALSE(install_.game().Exists("temp/shortcut.txt"));
    return result;
  }

  // The entry at `path` passes the validator and reads as the shortcut
  // `name` to `command`, started in `folder`.
  void ExpectEntry(const std::string& path, const std::string& name,
                   const std::vector<std::string>& command, const std::string& folder) {
    SCOPED_TRACE(path);
    test_support::CommandResult check = test_support::ValidateDesktopFile(path);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "");
    std::string text;
    ASSERT_TRUE(ReadFileBytes(path, text).ok()) << path;
    Keys keys = test_support::ReadDesktopEntryKeys(text);
    ASSERT_EQ(keys.size(), 4u) << text;
    EXPECT_EQ(keys[0], (std::pair<std::string, std::string>("Type", "Application")));
    EXPECT_EQ(keys[1], (std::pair<std::string, std::string>("Name", name)));
    EXPECT_EQ(keys[2].first, "Exec");
    EXPECT_EQ(test_support::SplitExecValue(keys[2].second), command) << keys[2].second;
    EXPECT_EQ(keys[3], (std::pair<std::string, std::string>("Path", folder)));
  }

  // Every file below `folder`, relative to it.
  static std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
      files.push_back(entry.path().lexically_relative(folder).string());
    std::sort(files.begin(), files.end());
    return files;
  }

  test_support::TestShellFolders folders_;
};

TEST_F(ShortcutTest, FolderTypesNameTheirFolders) {
  struct Case {
    std::string folder_type;
    int code;
  };
  const Case cases[] = {
      {"CSIDL_COMMON_PROGRAMS", 23},
      {"csidl_programs", 2},
      {"CSIDL_COMMON_STARTMENU", 22},
      {"Csidl_StartMenu", 11},
      {"csidl_desktopdirectory", 16},
      {"CSIDL_COMMON_DESKTOPDIRECTORY", 25},
      {"use_registry", -1},
      {"Error", 23},
      {"", 23},
      {"CSIDL_DESKTOP", 23},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortcutFolderCode(c.folder_type), c.code) << c.folder_type;
}

// Where each description puts its shortcut and what the shortcut starts.
TEST_F(ShortcutTest, TheDescriptionMakesItsShortcut) {
  const std::vector<std::string> game = {install_.runner(), Game("zarnoth.exe")};
  struct Case {
    std::string description;
    std::string path;  // of the shortcut
    std::string name;
    std::vector<std::string> command;
    std::string folder;
  };
  const Case cases[] = {
      {"[Shortcut]\nFolderType=csidl_desktopdirectory\nSubFolder=\nLinkTo=zarnoth.exe\n"
       "ShortcutName=Zarnoth Game\n",
       folders_.home.Path("Desktop/Zarnoth Game.desktop"), "Zarnoth Game", game, install_.folder()},
      // No folder type: the programs of all users.
      {"[Shortcut]\nSubFolder=\nLinkTo=zarnoth.exe\nShortcutName=\n",
       folders_.system.Path("zarnoth.desktop"), "zarnoth", game, install_.folder()},
      // Backslashes at the subfolder's ends do not count; the target's
      // folder is where it starts.
      {"[Shortcut]\nFolderType=CSIDL_PROGRAMS\nSubFolder=\\Game Tools\\\n"
       "LinkTo=game tools\\TOOL $1.sh\nShortcutName=Tool 100%\n",
       UserMenu("Game Tools/Tool 100%.desktop"),
       "Tool 100%",
       {Game("Game Tools/tool $1.sh")},
       Game("Game Tools")},
      // A name from a target without "." keeps the whole file name.
      {"[Shortcut]\nFolderType=CSIDL_STARTMENU\nSubFolder=\nLinkTo=editor\nShortcutName=\n",
       UserMenu("editor.desktop"),
       "editor",
       {Game("editor")},
       install_.folder()},
      {"[Shortcut]\nFolderType=CSIDL_COMMON_DESKTOPDIRECTORY\nSubFolder=Zarnoth\n"
       "LinkTo=cadmus.exe\nShortcutName=Toolset\n",
       folders_.system.Path("Zarnoth/Toolset.desktop"),
       "Toolset",
       {install_.runner(), Game("cadmus.exe")},
       install_.folder()},
      // Nothing readable: "Error" everywhere, as the game's platform makes it.
      {"",
       folders_.system.Path("Error/Error.desktop"),
       "Error",
       {Game("Error")},
       install_.folder()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_TRUE(FromFile(c.description));
    ExpectEntry(c.path, c.name, c.command, c.folder);
    std::filesystem::remove(c.path);
  }
  EXPECT_EQ(ui_.log, std::vector<Entry>{});
}

TEST_F(ShortcutTest, WindowsProgramsStartThroughTheGameRunner) {
  install_.SetSetting("Game Runner", install_.runner() + "  --quiet");
  EXPECT_TRUE(CreateShellShortcut(context_, 16, "", Game("zarnoth.exe"), "", folders_.roots));
  ExpectEntry(folders_.home.Path("Desktop/zarnoth.desktop"), "zarnoth",
              {install_.runner(), "--quiet", Game("zarnoth.exe")}, install_.folder());
  install_.DeleteValue(install_.settings_key(), "Game Runner");
  EXPECT_TRUE(CreateShellShortcut(context_, 16, "", Game("zarnoth.exe"), "", folders_.roots));
  ExpectEntry(folders_.home.Path("Desktop/zarnoth.desktop"), "zarnoth",
              {"wine", Game("zarnoth.exe")}, install_.folder());
  EXPECT_TRUE(install_.RunnerStarts().empty());
}

// A shortcut of the same name, in any letter case, is replaced.
TEST_F(ShortcutTest, AnExistingShortcutIsReplaced) {
  folders_.home.WriteFile("Desktop/ZARNOTH.desktop", "[Desktop Entry]\nName=Old\n");
  EXPECT_TRUE(
      CreateShellShortcut(context_, 16, "", Game("zarnoth.exe"), "zarnoth", folders_.roots));
  ExpectEntry(folders_.home.Path("Desktop/ZARNOTH.desktop"), "zarnoth",
              {install_.runner(), Game("zarnoth.exe")}, install_.folder());
  EXPECT_EQ(Tree(folders_.home.Path("Desktop")), std::vector<std::string>{"ZARNOTH.desktop"});
}

TEST_F(ShortcutTest, TheRegistryFolderIsTheGamesStartMenu) {
  folders_.home.MakeFolder("Menu/Zarnoth");
  const std::string description =
      "[Shortcut]\nFolderType=USE_REGISTRY\nSubFolder=Tools\nLinkTo=zarnoth.exe\n"
      "ShortcutName=Zarnoth\n";
  EXPECT_FALSE(FromFile(description));
  EXPECT_EQ(Tree(folders_.home.Path("Menu")), std::vector<std::string>{"Zarnoth"});

  install_.SetValue(install_.game_key(), "StartMenu", folders_.home.Path("Menu/Zarnoth"));
  EXPECT_TRUE(FromFile(description));
  ExpectEntry(folders_.home.Path("Menu/Zarnoth/Tools/Zarnoth.desktop"), "Zarnoth",
              {install_.runner(), Game("zarnoth.exe")}, install_.folder());
  EXPECT_EQ(ui_.log, std::vector<Entry>{});
}

// Without the game's folder there is nothing to point to.
TEST_F(ShortcutTest, WithoutTheGameFolderNoShortcutIsMade) {
  context_.program_path.clear();
  EXPECT_FALSE(FromFile("[Shortcut]\nSubFolder=\nLinkTo=zarnoth.exe\nShortcutName=Zarnoth\n"));
  EXPECT_EQ(Tree(folders_.system.path()), std::vector<std::string>{});
  EXPECT_EQ(ui_.log, std::vector<Entry>{});
}

// Saves that cannot be made fail without a word.
TEST_F(ShortcutTest, FailuresAreQuiet) {
  // Only the last level of a subfolder is made.
  EXPECT_FALSE(FromFile("[Shortcut]\nFolderType=CSIDL_PROGRAMS\nSubFolder=A\\B\nLinkTo=editor\n"));
  EXPECT_EQ(Tree(UserMenu("")), std::vector<std::string>{});
  // No desktop.
  std::filesystem::remove(folders_.home.Path("Desktop"));
  EXPECT_FALSE(FromFile("[Shortcut]\nFolderType=CSIDL_DESKTOPDIRECTORY\nLinkTo=editor\n"));
  // No home.
  ScopedEnvironment no_home("HOME", "");
  EXPECT_FALSE(FromFile("[Shortcut]\nFolderType=CSIDL_PROGRAMS\nLinkTo=editor\n"));
  // A name the file cannot hold.
  EXPECT_FALSE(FromFile("[Shortcut]\nSubFolder=\nLinkTo=editor\nShortcutName=Werkzeugk\xe4sten\n"));
  EXPECT_EQ(Tree(folders_.system.path()), std::vector<std::string>{});
  EXPECT_EQ(ui_.log, std::vector<Entry>{});
}

// Values that would put the shortcut, or its program, outside their folders
// are refused with a line that names them; nothing is made anywhere.
TEST_F(ShortcutTest, PathsLeadingOutAreRefused) {
  TempFolder outside;
  std::filesystem::create_symlink(outside.path(), folders_.system.Path("Out"));
  const std::string kTarget = "Refused a shortcut to a program outside the game folder: ";
  const std::string kFolder = "Refused a shortcut folder outside its special folder: ";
  const std::string kName = "Refused a shortcut name that holds a folder: ";
  struct Case {
    std::string keys;
    std::string line;
  };
  const Case cases[] = {
      {"SubFolder=\nLinkTo=..\\..\\bin\\sh", kTarget + "..\\..\\bin\\sh"},
      {"SubFolder=\nLinkTo=data/../../x", kTarget + "data/../../x"},
      {"SubFolder=\nLinkTo=/bin/sh", kTarget + "/bin/sh"},
      {"SubFolder=\nLinkTo=\\bin\\sh", kTarget + "\\bin\\sh"},
      {"SubFolder=\nLinkTo=C:\\Windows\\regedit.exe", kTarget + "C:\\Windows\\regedit.exe"},
      {"SubFolder=..\\..\\etc\nLinkTo=editor", kFolder + "..\\..\\etc"},
      {"SubFolder=\\..\\\nLinkTo=editor", kFolder + "\\..\\"},
      {"SubFolder=Tools/../..\nLinkTo=editor", kFolder + "Tools/../.."},
      {"SubFolder=" + outside.path() + "\nLinkTo=editor", kFolder + outside.path()},
      {"SubFolder=d:Tools\nLinkTo=editor", kFolder + "d:Tools"},
      {"SubFolder=Out\nLinkTo=editor", kFolder + "Out"},
      {"SubFolder=out\\New\nLinkTo=editor", kFolder + "out\\New"},
      {"SubFolder=\nLinkTo=editor\nShortcutName=..\\..\\evil", kName + "..\\..\\evil"},
      {"SubFolder=\nLinkTo=editor\nShortcutName=Tools/Editor", kName + "Tools/Editor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ui_.log.clear();
    EXPECT_FALSE(FromFile("[Shortcut]\n" + c.keys + "\n"));
    EXPECT_EQ(ui_.log, (std::vector<Entry>{{c.line + "\r\n", kRed}}));
  }
  EXPECT_EQ(Tree(folders_.system.path()), std::vector<std::string>{"Out"});
  EXPECT_EQ(Tree(outside.path()), std::vector<std::string>{});
}

// The folders of all users on a read-only mount, as for a user without the
// rights to write them: the save fails, without a word; the user's own
// folders still take shortcuts.
TEST_F(ShortcutTest, TheFoldersOfAllUsersNeedTheRights) {
  test_support::ReadOnlyMount read_only(folders_.system.path());
  for (int code : {22, 23, 25}) {
    for (const char* subfolder : {"", "Zarnoth"}) {
      SCOPED_TRACE(std::to_string(code) + " " + subfolder);
      EXPECT_FALSE(CreateShellShortcut(context_, code, subfolder, Game("zarnoth.exe"), "Zarnoth",
                                       folders_.roots));
    }
  }
  EXPECT_FALSE(FromFile("[Shortcut]\nSubFolder=\nLinkTo=zarnoth.exe\nShortcutName=\n"));
  EXPECT_EQ(Tree(folders_.system.path()), std::vector<std::string>{});
  EXPECT_TRUE(
      CreateShellShortcut(context_, 16, "", Game("zarnoth.exe"), "Zarnoth", folders_.roots));
  ExpectEntry(folders_.home.Path("Desktop/Zarnoth.desktop"), "Zarnoth",
              {install_.runner(), Game("zarnoth.exe")}, install_.folder());
  EXPECT_EQ(ui_.log, std::vector<Entry>{});
}

// A program reached through a symbolic link in the game folder that leads
// out of it is outside the game folder too: refused, nothing made.
TEST_F(ShortcutTest, ATargetLinkedOutOfTheGameFolderIsRefused) {
  TempFolder outside;
  outside.WriteFile("prog", "#!/bin/sh\n");
  std::filesystem::create_directory_symlink(outside.path(), Game("linked"));
  EXPECT_FALSE(FromFile("[Shortcut]\nSubFolder=\nLinkTo=linked/prog\nShortcutName=Prog\n"));
  EXPECT_EQ(Tree(folders_.system.path()), std::vector<std::string>{});
  const std::vector<Entry> expected = {
      {"Refused a shortcut to a program outside the game folder: linked/prog\r\n", kRed}};
  EXPECT_EQ(ui_.log, expected);
}

}  // namespace
}  // namespace ravelin
