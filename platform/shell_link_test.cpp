/*
 * Checks shortcuts by writing them to real files in a temporary folder and special folders by
 * looking them up in a home made for the test. A saved entry is compared byte for byte with the
 * expected file and also read back through the validator and the support readers, so quoting and
 * escaping are tested in both directions. The fixture at the end turns a lookup into one string, a
 * path or a bracketed message, so that success and failure go through the same comparison.
 */
#include "platform/shell_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "tests/support/desktop_entries.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::ReadDesktopEntryKeys;
using test_support::ScopedEnvironment;
using test_support::SplitExecValue;
using test_support::TempFolder;
using Keys = std::vector<std::pair<std::string, std::string>>;

// The entry must pass the validator; its keys are returned as a desktop reads them.
Keys SavedKeys(const std::string& path) {
  // The validator has to exit with zero and also print nothing, so a mere warning fails the test
  // too.
  test_support::CommandResult check = test_support::ValidateDesktopFile(path);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "");
  std::string text;
  // EXPECT and not ASSERT, because the fatal assertions of GoogleTest return without a value and
  // so do not compile in a function that returns one.
  EXPECT_TRUE(ReadFileBytes(path, text).ok());
  return ReadDesktopEntryKeys(text);
}

TEST(ShellLinkTest, AnEntryNamesTheProgramAndItsFolder) {
  TempFolder folder;
  const std::string path = folder.Path("Zarnoth.desktop");
  ASSERT_TRUE(
      SaveDesktopEntry(path, {"Zarnoth", {"/games/zarnoth/zarnoth"}, "/games/zarnoth"}).ok());
  // The exact text also fixes the order Type, Name, Exec, Path; tests further down pick keys by
  // position, with Name at index 1 and Exec at index 2.
  EXPECT_EQ(folder.ReadFile("Zarnoth.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zarnoth\n"
            "Exec=/games/zarnoth/zarnoth\n"
            "Path=/games/zarnoth\n");
  // Called for the validator checks inside it; the keys themselves are not needed here.
  SavedKeys(path);
}

// Each argument as the Exec value carries it in the file, and back again as
// a launcher reads it.
TEST(ShellLinkTest, ExecArgumentsAreQuotedAsLaunchersUnquoteThem) {
  struct Case {
    std::string argument;
    std::string quoted;   // QuoteExecArgument
    std::string in_file;  // after the file format's escapes
  };
  // Two layers are applied in turn. For $HOME/x the quoting gives "\$HOME/x", and the file format
  // then doubles that backslash, giving "\\$HOME/x"; a backslash in the argument itself therefore
  // ends up as four. A tab or newline passes through the quoting unchanged and becomes \t or \n
  // only in the file. A percent sign is doubled but does not call for quotes by itself: 50%
  // becomes 50%%, while "100% sure" is quoted for its space.
  const Case cases[] = {
      {"/games/zarnoth/zarnoth.exe", "/games/zarnoth/zarnoth.exe", "/games/zarnoth/zarnoth.exe"},
      {"/games/My Game/zarnoth.exe", "\"/games/My Game/zarnoth.exe\"",
       "\"/games/My Game/zarnoth.exe\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\\\"hi\\\\\"\""},
      {"50%", "50%%", "50%%"},
      {"100% sure", "\"100%% sure\"", "\"100%% sure\""},
      {"C:\\Games\\x", "\"C:\\\\Games\\\\x\"", "\"C:\\\\\\\\Games\\\\\\\\x\""},
      {"$HOME/x", "\"\\$HOME/x\"", "\"\\\\$HOME/x\""},
      {"it's", "\"it's\"", "\"it's\""},
      {"`id`", "\"\\`id\\`\"", "\"\\\\`id\\\\`\""},
      {"", "\"\"", "\"\""},
      {"a\tb", "\"a\tb\"", "\"a\\tb\""},
      {"line\nnext", "\"line\nnext\"", "\"line\\nnext\""},
      {"<>~|&;*?#()", "\"<>~|&;*?#()\"", "\"<>~|&;*?#()\""},
      {"a=b,c+d", "a=b,c+d", "a=b,c+d"},
      {"/jeux/\xc3\xa9t\xc3\xa9", "/jeux/\xc3\xa9t\xc3\xa9", "/jeux/\xc3\xa9t\xc3\xa9"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(QuoteExecArgument(c.argument), c.quoted);
    // The program has a space in its path, so it needs quotes of its own, and the argument under
    // test comes second, which also covers the separator between the two.
    const std::vector<std::string> command = {"/games/My Game/run", c.argument};
    const std::string path = folder.Path("entry.desktop");
    ASSERT_TRUE(SaveDesktopEntry(path, {"Entry", command, "/games"}).ok());
    std::string text;
    ASSERT_TRUE(ReadFileBytes(path, text).ok());
    // The newlines at both ends make the match cover the whole Exec line; without the last one, a
    // line with something extra after the argument would pass as well.
    EXPECT_NE(text.find("\nExec=\"/games/My Game/run\" " + c.in_file + "\n"), std::string::npos)
        << text;
    Keys keys = SavedKeys(path);
    // Stops the test before keys[2] is read from a list that is too short.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[2].first, "Exec");
    // Comparing whole vectors checks the number of arguments too: an empty argument has to come
    // back as an empty string and not vanish.
    EXPECT_EQ(SplitExecValue(keys[2].second), command);
  }
}

// Names and folders with the characters of the file's syntax stay one value:
// no line, key or group can be added through them.
TEST(ShellLinkTest, ValuesCannotAddLinesOrKeys) {
  struct Case {
    std::string name;
    std::string name_in_file;
    std::string path_in_file;  // of the folder "/games/" + name
  };
  // A line break in a value must end up as a backslash and a letter, so the text after it stays in
  // the same value. A space is escaped only where it begins the value: " Zarnoth" is written as
  // \sZarnoth, but in "/games/ Zarnoth" the same space lies inside the path and stays as it is.
  const Case cases[] = {
      {"Zarnoth\nExec=/bin/evil", "Zarnoth\\nExec=/bin/evil", "/games/Zarnoth\\nExec=/bin/evil"},
      {"Tools\r\n[Desktop Entry]", "Tools\\r\\n[Desktop Entry]",
       "/games/Tools\\r\\n[Desktop Entry]"},
      {" Zarnoth", "\\sZarnoth", "/games/ Zarnoth"},
      {"back\\slash", "back\\\\slash", "/games/back\\\\slash"},
      {"a\tb", "a\\tb", "/games/a\\tb"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Path("entry.desktop");
    ASSERT_TRUE(SaveDesktopEntry(path, {c.name, {"/games/run"}, "/games/" + c.name}).ok());
    EXPECT_EQ(folder.ReadFile("entry.desktop"),
              "[Desktop Entry]\nType=Application\nName=" + c.name_in_file +
                  "\nExec=/games/run\nPath=" + c.path_in_file + "\n");
    // The whole list is compared, so an added, repeated or reordered key fails, not just a wrong
    // value.
    EXPECT_EQ(SavedKeys(path), (Keys{{"Type", "Application"},
                                     {"Name", c.name},
                                     {"Exec", "/games/run"},
                                     {"Path", "/games/" + c.name}}));
  }
}

TEST(ShellLinkTest, TextThatCannotBeInTheFileIsRefused) {
  struct Case {
    DesktopEntry entry;
    std::string message;
  };
  // The byte \xe4 followed by a plain letter is not a valid UTF-8 sequence. The length 7 given for
  // "/ga\0mes" keeps the text after the NUL, since a string built from the literal alone would end
  // at "/ga". DEL (0x7f) counts as a control character like those below the space.
  const Case cases[] = {
      {{"Werkzeugk\xe4sten", {"/games/run"}, "/games"}, "Name: not UTF-8 text"},
      {{"Zarnoth", {"/games/\x01run"}, "/games"}, "Exec: holds a control character"},
      {{"Zarnoth", {"/games/run"}, std::string("/ga\0mes", 7)}, "Path: holds a control character"},
      {{"Zarnoth", {"/games/run\x7f"}, "/games"}, "Exec: holds a control character"},
      {{"Zarnoth", {}, "/games"}, "Exec: no program"},
  };
  TempFolder folder;
  // An earlier file is put there so that each refusal can be shown to leave it untouched.
  folder.WriteFile("entry.desktop", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Status status = SaveDesktopEntry(folder.Path("entry.desktop"), c.entry);
    EXPECT_EQ(status.code(), StatusCode::kCorrupt);
    // The message starts with the path of the file, followed by the key whose value was refused.
    EXPECT_EQ(status.message(), folder.Path("entry.desktop") + ": " + c.message);
    EXPECT_EQ(folder.ReadFile("entry.desktop"), "old");
  }
}

// The old entry is replaced whole, a link in its place too (the link's
// target is left alone), and nothing is left beside it.
TEST(ShellLinkTest, AnEntryReplacesWhatIsThere) {
  TempFolder folder;
  folder.WriteFile("menu/Zarnoth.desktop", "[Desktop Entry]\nName=Old\n");
  folder.WriteFile("elsewhere/target", "keep");
  // The link points into another folder, so writing through it would change a file outside the
  // menu; the save has to replace the link itself.
  std::filesystem::create_symlink(folder.Path("elsewhere/target"),
                                  folder.Path("menu/Linked.desktop"));
  for (const char* name : {"Zarnoth", "Linked"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.Path("menu/") + name + ".desktop";
    ASSERT_TRUE(SaveDesktopEntry(path, {name, {"/games/run"}, "/games"}).ok());
    EXPECT_EQ(SavedKeys(path)[1], (std::pair<std::string, std::string>("Name", name)));
  }
  EXPECT_FALSE(std::filesystem::is_symlink(folder.Path("menu/Linked.desktop")));
  // Both launchers must be executable by their owner, whether a plain file or a link was there
  // before.
  for (const char* name : {"menu/Linked.desktop", "menu/Zarnoth.desktop"})
    EXPECT_EQ(std::filesystem::status(folder.Path(name)).permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec)
        << name;
  EXPECT_EQ(folder.ReadFile("elsewhere/target"), "keep");
  std::vector<std::string> names;
  // A temporary file left behind by the save would show up here as a third name. The names are
  // sorted because a directory iterator gives no particular order.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path("menu")))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Linked.desktop", "Zarnoth.desktop"}));
}

TEST(ShellLinkTest, AnEntryNeedsItsFolder) {
  TempFolder folder;
  EXPECT_EQ(
      SaveDesktopEntry(folder.Path("missing/Zarnoth.desktop"), {"Z", {"/games/run"}, "/"}).code(),
      StatusCode::kNotFound);
}

TEST(ShellLinkTest, OneFolderLevelIsCreated) {
  TempFolder folder;
  EXPECT_TRUE(CreateOneFolder(folder.Path("Game Tools")).ok());
  EXPECT_TRUE(IsFolder(folder.Path("Game Tools")));
  // A folder that is already there is a failure, even though the result would be the one asked
  // for.
  EXPECT_FALSE(CreateOneFolder(folder.Path("Game Tools")).ok());
  // Only one level may be made: with A missing, A/B has to fail, and the next check sees that A
  // was not created on the way.
  EXPECT_EQ(CreateOneFolder(folder.Path("A/B")).code(), StatusCode::kNotFound);
  EXPECT_FALSE(folder.Exists("A"));
}

// Builds a root with one link leading out of it (Out) and one leading back into it (In), so that
// the answer depends on where a path really ends and not on its spelling.
TEST(ShellLinkTest, PathsInsideAFolderAreToldFromPathsLeadingOut) {
  TempFolder folder;
  folder.MakeFolder("root/Tools");
  folder.MakeFolder("outside");
  std::filesystem::create_symlink(folder.Path("outside"), folder.Path("root/Out"));
  std::filesystem::create_symlink(folder.Path("root/Tools"), folder.Path("root/In"));
  std::filesystem::create_symlink(folder.Path("root"), folder.Path("root-link"));
  const std::string root = folder.Path("root");
  struct Case {
    std::string path;
    bool inside;
  };
  // The root itself counts as inside, and so does a last part that does not exist yet, such as
  // Tools/New. Missing/.. is refused although its text leads back to the root, because it passes
  // through a folder that is not there. "rootish" begins with the same letters as the root but is
  // a different folder.
  const Case cases[] = {
      {root, true},
      {root + "/Tools", true},
      {root + "/New", true},
      {root + "/Tools/New", true},
      {root + "/In", true},
      {root + "/In/New", true},
      {root + "/Out", false},
      {root + "/Out/New", false},
      {root + "/Missing/..", false},
      {root + "/Tools/../../outside", false},
      {folder.Path("root-link/Tools"), true},
      {folder.Path("rootish"), false},
      {folder.Path("outside"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LiesInsideFolder(root, c.path), c.inside) << c.path;
  }
  // The root may itself be given through a link. A root that does not exist contains nothing, not
  // even a path spelled below it.
  EXPECT_TRUE(LiesInsideFolder(folder.Path("root-link"), root + "/Tools"));
  EXPECT_FALSE(LiesInsideFolder(folder.Path("missing"), folder.Path("missing/x")));
}

// The special folders, in a home of the test's own.
class SpecialFolderTest : public ::testing::Test {
 protected:
  // The angle brackets mark a failure; a path found here begins with "/", so the two cannot be
  // confused.
  std::string Folder(int code) {
    std::string path;
    Status status = GetSpecialFolderPath(code, folders_.roots, path);
    return status.ok() ? path : "<" + status.message() + ">";
  }

  // Its roots go into each lookup made by Folder. GoogleTest builds a new fixture object for each
  // test, so a test may change them freely.
  test_support::TestShellFolders folders_;
};

// The desktop as xdg-user-dir finds it, from the same file.
TEST_F(SpecialFolderTest, TheDesktopIsTheOneTheUserDirectoriesName) {
  struct Case {
    std::string user_dirs;  // "" for none
    std::string desktop;    // below the home folder
  };
  // Of two assignments the last one counts, so A and then B gives B. Spaces before the key and a
  // missing newline at the end of the file are accepted, and "$HOME" alone means the home folder
  // itself.
  const Case cases[] = {
      {"", "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n  XDG_DESKTOP_DIR=\"$HOME/Bureau\"",
       "Bureau"},
      {"XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", "B"},
      {"XDG_DESKTOP_DIR=\"$HOME/My Desktop\"\n", "My Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", ""},
      {"XDG_DESKTOP_DIR=\"ABSOLUTE/Desk\"\n", "Desk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_dirs);
    // Removes the file of the case before, because a case without user_dirs writes none and must
    // not find an old one.
    std::filesystem::remove_all(folders_.home.Path(".config"));
    std::string user_dirs = c.user_dirs;
    // The path of the temporary home is known only at run time, so the 8 letters of ABSOLUTE are
    // replaced with it here.
    if (size_t at = user_dirs.find("ABSOLUTE"); at != std::string::npos)
      user_dirs.replace(at, 8, folders_.home.path());
    if (!user_dirs.empty()) folders_.home.WriteFile(".config/user-dirs.dirs", user_dirs);
    const std::string expected =
        c.desktop.empty() ? folders_.home.path() : folders_.home.Path(c.desktop);
    if (!c.desktop.empty()) {
      // Asked first while the folder is missing, which must fail and name the path. This needs a
      // different folder name in each case, since folders made by earlier cases stay.
      EXPECT_EQ(Folder(kDesktopFolder), "<" + expected + ": no such folder>");
      folders_.home.MakeFolder(c.desktop);
    }
    EXPECT_EQ(Folder(kDesktopFolder), expected);
    // The system's own tool reads the same file and has to agree with the lookup.
    test_support::CommandResult xdg = test_support::RunCommand("xdg-user-dir DESKTOP");
    EXPECT_EQ(xdg.output, expected + "\n");
  }
}

TEST_F(SpecialFolderTest, TheUserDirectoriesFileFollowsTheConfigurationFolder) {
  TempFolder config;
  config.WriteFile("user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n");
  folders_.home.WriteFile(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Default\"\n");
  // Both folders exist, so the result depends only on which of the two files was read.
  folders_.home.MakeFolder("Elsewhere");
  folders_.home.MakeFolder("Default");
  {
    ScopedEnvironment absolute("XDG_CONFIG_HOME", config.path());
    EXPECT_EQ(Folder(kDesktopFolder), folders_.home.Path("Elsewhere"));
  }
  // A relative folder counts as none.
  ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(Folder(kDesktopFolder), folders_.home.Path("Default"));
}

// Values the shell would not read as a folder for the desktop are passed by.
TEST_F(SpecialFolderTest, ValuesThatNameNoFolderArePassedBy) {
  folders_.home.MakeFolder("Desktop");
  folders_.home.MakeFolder("Desk \"top\"");
  // In turn: a path that is neither absolute nor below $HOME, a longer variable name that merely
  // begins with HOME, a quote that is never closed, and a longer key that merely begins with the
  // right one. Each has to lead to the default Desktop and not to a failure.
  for (const char* line : {"XDG_DESKTOP_DIR=\"Relative\"", "XDG_DESKTOP_DIR=\"$HOMEX/y\"",
                           "XDG_DESKTOP_DIR=\"$HOME/unclosed", "XDG_DESKTOP_DIRS=\"$HOME/x\""}) {
    SCOPED_TRACE(line);
    folders_.home.WriteFile(".config/user-dirs.dirs", line);
    EXPECT_EQ(Folder(kDesktopFolder), folders_.home.Path("Desktop"));
  }
  // Inside the quotes a backslash before a quote stands for the quote alone, so this names the
  // folder Desk "top".
  folders_.home.WriteFile(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk \\\"top\\\"\"");
  EXPECT_EQ(Folder(kDesktopFolder), folders_.home.Path("Desk \"top\""));
}

TEST_F(SpecialFolderTest, TheStartMenuIsTheApplicationsMenu) {
  const std::string user_menu = folders_.home.Path(".local/share/applications");
  // The menu folder is not there before this call; the lookup creates it, as the next line checks.
  EXPECT_EQ(Folder(kProgramsFolder), user_menu);
  EXPECT_TRUE(IsFolder(user_menu));
  EXPECT_EQ(Folder(kStartMenuFolder), user_menu);
  {
    TempFolder data;
    ScopedEnvironment data_home("XDG_DATA_HOME", data.path());
    EXPECT_EQ(Folder(kProgramsFolder), data.Path("applications"));
    EXPECT_EQ(Folder(kStartMenuFolder), data.Path("applications"));
  }
  for (int code : {kCommonProgramsFolder, kCommonStartMenuFolder, kCommonDesktopFolder})
    EXPECT_EQ(Folder(code), folders_.system.path()) << code;
  EXPECT_EQ(Folder(5), "<special folder 5: unknown>");
  // Only what it names: the system's own folder is not created.
  folders_.roots.system_applications = folders_.system.Path("missing");
  EXPECT_EQ(Folder(kCommonProgramsFolder),
            "<" + folders_.system.Path("missing") + ": no such folder>");
  EXPECT_FALSE(folders_.system.Exists("missing"));
}

TEST_F(SpecialFolderTest, WithoutAHomeTheUserFoldersAreUnknown) {
  // An empty HOME counts as no home. The folders of all users do not depend on it and are still
  // found.
  ScopedEnvironment no_home("HOME", "");
  EXPECT_EQ(Folder(kDesktopFolder), "<HOME: not set>");
  EXPECT_EQ(Folder(kProgramsFolder), "<HOME: not set>");
  EXPECT_EQ(Folder(kCommonProgramsFolder), folders_.system.path());
}

}  // namespace
}  // namespace ravelin
