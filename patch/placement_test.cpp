#include "patch/placement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "patch/run_unzip.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/tiny_disk.h"

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using LogEntry = test_support::RecordingUserInterface::LogEntry;
using Box = test_support::RecordingUserInterface::Box;
using test_support::FileTree;

using test_support::Line;
LogEntry Copied(const std::string& name) { return Line("Copied file:  " + name, kWhite); }
LogEntry DebugLine(const std::string& text, Colour colour = kYellow) { return Line(text, colour); }

bool IsReadOnly(const std::string& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

class PlacementTest : public test_support::InstalledGameTest {
 protected:
  const test_support::TempFolder& game() { return install_.game(); }

  // Puts `members` into "temp" as an extraction would, and lists them in
  // ExtractedFiles in that order.
  void Extract(const std::vector<std::pair<std::string, std::string>>& members) {
    context_.patch.ExtractedFiles.clear();
    for (const auto& [name, contents] : members) {
      game().WriteFile("temp/" + name, contents);
      context_.patch.ExtractedFiles.push_back(name);
    }
  }
  FileTree Temp() { return test_support::ReadTree(game().Path("temp")); }
};

// The first ".rtp" member goes into the game folder and leaves the list; a
// second one stays for the ordinary move.
TEST_F(PlacementTest, TheFirstPatchFileIsMovedOut) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> members;
    std::string patch_file;
    std::vector<std::string> left;
  };
  const Case kCases[] = {
      {{{"a.txt", "a"}, {"readme.txt", "r"}}, "", {"a.txt", "readme.txt"}},
      {{{"a.txt", "a"}, {"one.rtp", "1"}, {"two.rtp", "2"}}, "one.rtp", {"a.txt", "two.rtp"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.members.size());
    fs::remove_all(game().Path("temp"));
    ui_.log.clear();
    Extract(c.members);
    std::string patch_file;
    EXPECT_TRUE(PostUnzipCopyRTPatchFile(context_, patch_file));
    EXPECT_EQ(patch_file, c.patch_file);
    EXPECT_EQ(context_.patch.ExtractedFiles, c.left);
    if (c.patch_file.empty()) {
      EXPECT_TRUE(ui_.log.empty());
      EXPECT_EQ(Temp().size(), 2u);
    } else {
      EXPECT_EQ(ui_.log, std::vector<LogEntry>{Copied("one.rtp")});
      EXPECT_EQ(game().ReadFile("one.rtp"), "1");
      EXPECT_EQ(Temp(), (FileTree{{"a.txt", "a"}, {"two.rtp", "2"}}));
    }
  }
  EXPECT_FALSE(context_.flags.AbortFlag);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(PlacementTest, APatchFileThatCannotBePlacedStopsThePatch) {
  game().MakeFolder("x.rtp/inside");  // a folder in the way
  Extract({{"a.txt", "a"}, {"x.rtp", "patch"}});
  std::string patch_file;
  EXPECT_FALSE(PostUnzipCopyRTPatchFile(context_, patch_file));
  EXPECT_EQ(patch_file, "");
  EXPECT_EQ(ui_.log, std::vector<LogEntry>{Line("Could not copy the file: x.rtp", kRed)});
  EXPECT_EQ(ui_.boxes, (std::vector<Box>{{"Could not copy the file: x.rtp The file may be in use.",
                                          "", MessageBoxButtons::kOk}}));
  EXPECT_EQ(clock_.sleeps(), 1);
  EXPECT_TRUE(context_.flags.AbortFlag);
  // Only the patch file leaves "temp".
  EXPECT_EQ(Temp(), (FileTree{{"a.txt", "a"}}));
  EXPECT_EQ(context_.patch.ExtractedFiles, (std::vector<std::string>{"a.txt", "x.rtp"}));
}

// Every other member replaces its game file, read-only ones too; the control
// files (their names compared with letter case, and "contains") stay behind.
TEST_F(PlacementTest, MembersReplaceGameFilesAndControlFilesStay) {
  game().WriteFile("zarnoth.ini", "old ini");
  MakeReadOnly(game().Path("zarnoth.ini"));
  game().WriteFile("shortcut.txt", "an old one of the game's");
  Extract({{"zarnoth.ini", "new ini"},
           {"Shortcut.txt", "ordinary"},
           {"shortcut.txt.bak", "control"},
           {"iniupdate.txt", "a,b,c,d"},
           {"two.rtp", "second patch"},
           {"2dasource.zip", "zip"},
           {"model.mdl", std::string(100000, 'm')}});
  std::string shortcut, ini_update, source_archive;
  EXPECT_TRUE(PostUnzipCopyPatchFiles(context_, shortcut, ini_update, source_archive));
  EXPECT_EQ(shortcut, "shortcut.txt");
  EXPECT_EQ(ini_update, "iniupdate.txt");
  EXPECT_EQ(source_archive, "2dasource.zip");
  EXPECT_EQ(ui_.log, (std::vector<LogEntry>{Line("Copying additional files", kWhite),
                                            Copied("zarnoth.ini"), Copied("Shortcut.txt"),
                                            Copied("two.rtp"), Copied("model.mdl")}));
  EXPECT_EQ(game().ReadFile("zarnoth.ini"), "new ini");
  EXPECT_FALSE(IsReadOnly(game().Path("zarnoth.ini")));
  // Names in the game folder match without regard to case, as on the
  // game's own platform: "Shortcut.txt" is the game's "shortcut.txt".
  EXPECT_EQ(game().ReadFile("shortcut.txt"), "ordinary");
  EXPECT_FALSE(game().Exists("Shortcut.txt"));
  EXPECT_EQ(game().ReadFile("two.rtp"), "second patch");
  EXPECT_EQ(game().ReadFile("model.mdl"), std::string(100000, 'm'));
  EXPECT_FALSE(game().Exists("iniupdate.txt"));
  EXPECT_FALSE(game().Exists("2dasource.zip"));
  EXPECT_FALSE(game().Exists("shortcut.txt.bak"));
  EXPECT_EQ(Temp(), (FileTree{{"shortcut.txt.bak", "control"},
                              {"iniupdate.txt", "a,b,c,d"},
                              {"2dasource.zip", "zip"}}));
  EXPECT_FALSE(context_.flags.AbortFlag);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(clock_.sleeps(), 0);
}

// A game file that a member replaces keeps its permissions (a game program
// stays runnable, a private file private); a new one brings the member's.
TEST_F(PlacementTest, ReplacedGameFilesKeepTheirPermissions) {
  using P = fs::perms;
  const P kProgram = P::owner_all | P::group_read | P::group_exec;
  const P kPrivate = P::owner_read | P::owner_write;
  const P kMember = P::owner_read | P::owner_write | P::group_read | P::others_read;
  game().WriteFile("brennor.exe", "old program");
  fs::permissions(game().Path("brennor.exe"), kProgram);
  game().WriteFile("secret.ini", "old");
  fs::permissions(game().Path("secret.ini"), kPrivate);
  Extract({{"brennor.exe", "new program"}, {"secret.ini", "new"}, {"new.txt", "n"}});
  for (const char* name : {"brennor.exe", "secret.ini", "new.txt"}) {
    fs::permissions(game().Path(std::string("temp/") + name), kMember);
  }
  std::string shortcut, ini_update, source_archive;
  ASSERT_TRUE(PostUnzipCopyPatchFiles(context_, shortcut, ini_update, source_archive));
  EXPECT_EQ(game().ReadFile("brennor.exe"), "new program");
  EXPECT_EQ(fs::status(game().Path("brennor.exe")).permissions() & P::mask, kProgram);
  EXPECT_EQ(fs::status(game().Path("secret.ini")).permissions() & P::mask, kPrivate);
  EXPECT_EQ(fs::status(game().Path("new.txt")).permissions() & P::mask, kMember);
}

// A member that cannot be placed stops the patch: what was moved stays, and
// every listed member leaves "temp", the control files included.
TEST_F(PlacementTest, AMemberThatCannotBePlacedEmptiesTemp) {
  game().MakeFolder("override/inside");
  Extract(
      {{"a.txt", "a"}, {"iniupdate.txt", "x,y,z,w"}, {"override", "in the way"}, {"c.txt", "c"}});
  game().WriteFile("temp/unlisted.txt", "not ours");
  std::string shortcut, ini_update, source_archive;
  EXPECT_FALSE(PostUnzipCopyPatchFiles(context_, shortcut, ini_update, source_archive));
  EXPECT_EQ(ini_update, "iniupdate.txt");
  EXPECT_EQ(ui_.log,
            (std::vector<LogEntry>{Line("Copying additional files", kWhite), Copied("a.txt"),
                                   Line("Could not copy the file: override", kRed)}));
  EXPECT_EQ(ui_.boxes,
            (std::vector<Box>{{"Could not copy the file: override The file may be in use.", "",
                               MessageBoxButtons::kOk}}));
  EXPECT_EQ(clock_.sleeps(), 1);
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_EQ(game().ReadFile("a.txt"), "a");
  EXPECT_FALSE(game().Exists("c.txt"));
  EXPECT_TRUE(fs::is_directory(game().Path("override/inside")));
  EXPECT_EQ(Temp(), (FileTree{{"unlisted.txt", "not ours"}}));
}

// Names that are not bare file names could reach out of "temp" and of the
// game folder: nothing is moved or deleted.
TEST_F(PlacementTest, MemberNamesThatLeadOutAreRefused) {
  const char* kBadNames[] = {"../escape.txt", "sub\\x.txt", "sub/x.rtp", "..", "/abs.rtp"};
  for (const char* bad : kBadNames) {
    SCOPED_TRACE(bad);
    ui_.log.clear();
    context_.flags.AbortFlag = false;
    context_.patch.ExtractedFiles = {"a.txt", bad};
    game().WriteFile("temp/a.txt", "a");
    const std::string refused =
        std::string("Refused a patch file whose name leads out of the game folder: ") + bad;
    std::string shortcut, ini_update, source_archive;
    EXPECT_FALSE(PostUnzipCopyPatchFiles(context_, shortcut, ini_update, source_archive));
    EXPECT_EQ(ui_.log, (std::vector<LogEntry>{Line("Copying additional files", kWhite),
                                              Line(refused, kRed)}));
    EXPECT_TRUE(context_.flags.AbortFlag);
    EXPECT_EQ(Temp(), (FileTree{{"a.txt", "a"}}));
    EXPECT_FALSE(game().Exists("a.txt"));
    if (std::string(bad).find(".rtp") != std::string::npos) {
      ui_.log.clear();
      context_.flags.AbortFlag = false;
      context_.patch.ExtractedFiles = {bad, "b.rtp"};
      std::string patch_file;
      EXPECT_FALSE(PostUnzipCopyRTPatchFile(context_, patch_file));
      EXPECT_EQ(ui_.log, std::vector<LogEntry>{Line(refused, kRed)});
      EXPECT_TRUE(context_.flags.AbortFlag);
    }
  }
  EXPECT_TRUE(ui_.boxes.empty());
}

// With "temp" on a file system of its own, the members are copied into the
// game folder (beside their targets, then renamed) and leave "temp".
TEST_F(PlacementTest, MembersComeAcrossFileSystems) {
  game().MakeFolder("temp");
  test_support::TinyDisk temp(game().Path("temp"), 1024);
  game().WriteFile("zarnoth.ini", "old");
  MakeReadOnly(game().Path("zarnoth.ini"));
  Extract({{"a.rtp", "patch"}, {"zarnoth.ini", "new"}, {"b.txt", std::string(300000, 'b')}});
  std::string patch_file, shortcut, ini_update, source_archive;
  ASSERT_TRUE(PostUnzipCopyRTPatchFile(context_, patch_file));
  ASSERT_TRUE(PostUnzipCopyPatchFiles(context_, shortcut, ini_update, source_archive));
  EXPECT_EQ(ui_.log,
            (std::vector<LogEntry>{Copied("a.rtp"), Line("Copying additional files", kWhite),
                                   Copied("zarnoth.ini"), Copied("b.txt")}));
  EXPECT_EQ(game().ReadFile("a.rtp"), "patch");
  EXPECT_EQ(game().ReadFile("zarnoth.ini"), "new");
  EXPECT_EQ(game().ReadFile("b.txt"), std::string(300000, 'b'));
  EXPECT_TRUE(Temp().empty());
}

class IniUpdateTest : public PlacementTest {
 protected:
  void ApplyList(const std::string& list) {
    game().WriteFile("temp/iniupdate.txt", list);
    ApplyIniUpdates(context_, "iniupdate.txt");
  }
};

TEST_F(IniUpdateTest, EachLineSetsOneKey) {
  game().WriteFile("zarnoth.ini",
                   "[Graphics Options]\r\nwidth=800\r\n\r\n[Game Options]\r\nMotd=old\r\n");
  game().WriteFile("bom.ini", "\xEF\xBB\xBF[Config]\nname=x\n");
  game().MakeFolder("override");
  ApplyList(
      "zarnoth.ini, Graphics Options ,Width,1024\r\n"
      "zarnoth.ini,Game Options,Motd,Hello, world\r\n"
      "\r\n"
      "zarnoth.ini,Game Options\r\n"
      "bom.ini,config,Name,  y  \r\n"
      "override/New.ini ,Section,Key,Value\r\n"
      "zarnoth.ini,Game Options,Last,no line end");
  EXPECT_EQ(game().ReadFile("zarnoth.ini"),
            "[Graphics Options]\r\nwidth=1024\r\n\r\n[Game Options]\r\nMotd=Hello, "
            "world\r\nLast=no line end\r\n");
  EXPECT_EQ(game().ReadFile("bom.ini"), "\xEF\xBB\xBF[Config]\nname=y\n");
  EXPECT_EQ(game().ReadFile("override/New.ini"), "[Section]\r\nKey=Value\r\n");
  EXPECT_FALSE(game().Exists("temp/iniupdate.txt"));
  EXPECT_EQ(ui_.log, (std::vector<LogEntry>{
                         DebugLine("ApplyIniUpdates: skipped a blank line."),
                         DebugLine("ApplyIniUpdates: skipped a line without four fields: "
                                   "zarnoth.ini,Game Options"),
                     }));
}

TEST_F(IniUpdateTest, FilesOutsideTheGameFolderAreRefused) {
  test_support::TempFolder outside;
  outside.WriteFile("out.ini", "[S]\nK=outside\n");
  fs::create_directory_symlink(outside.path(), game().Path("linked"));
  fs::create_symlink(outside.Path("out.ini"), game().Path("link.ini"));
  const std::vector<std::string> kRefused = {
      "../out.ini",     "sub/../../out.ini", "/etc/out.ini",
      "\\out.ini",      "C:\\out.ini",       "linked\\out.ini",
      "linked/new.ini", "link.ini",          outside.Path("out.ini")};
  std::string list;
  std::vector<LogEntry> expected;
  for (const std::string& name : kRefused) {
    list += name + ",S,K,changed\n";
    expected.push_back(
        Line("Refused to change an INI file outside the game folder: " + name, kRed));
  }
  ApplyList(list + "inside.ini,S,K,v\n");
  EXPECT_EQ(ui_.log, expected);
  EXPECT_EQ(test_support::ReadTree(outside.path()), (FileTree{{"out.ini", "[S]\nK=outside\n"}}));
  EXPECT_EQ(game().ReadFile("inside.ini"), "[S]\r\nK=v\r\n");
  EXPECT_FALSE(game().Exists("temp/iniupdate.txt"));
}

// A change that cannot be written is not silent: a debug line names it,
// and the lines after it are carried out.
TEST_F(IniUpdateTest, AChangeThatCannotBeWrittenIsTold) {
  game().MakeFolder("folder.ini");  // no file can be written there
  ApplyList("folder.ini,S,K,lost\nafter.ini,S,K,v\n");
  ASSERT_EQ(ui_.log.size(), 1u);
  EXPECT_EQ(ui_.log[0].colour, kRed);
  EXPECT_TRUE(ui_.log[0].text.starts_with("ApplyIniUpdates could not change an INI file: " +
                                          game().Path("folder.ini")))
      << ui_.log[0].text;
  EXPECT_EQ(game().ReadFile("after.ini"), "[S]\r\nK=v\r\n");
}

TEST_F(IniUpdateTest, AMissingOrUnreadableListChangesNothing) {
  ApplyIniUpdates(context_, "iniupdate.txt");
  game().MakeFolder("temp/iniupdate.txt");  // exists, but cannot be read
  ApplyIniUpdates(context_, "iniupdate.txt");
  EXPECT_TRUE(fs::is_directory(game().Path("temp/iniupdate.txt")));
  EXPECT_TRUE(ui_.log.empty());
}

class SourceArchiveTest : public PlacementTest {
 protected:
  // "2dasource.zip" in "temp", made by the zip program, with one member in a
  // folder of its own (extraction drops the folder).
  std::string MakeArchive() {
    test_support::TempFolder scratch;
    test_support::WriteTree(scratch.path(), {{"a.2da", "2DA V2.0 a"}, {"sub/b.2da", "2DA V2.0 b"}});
    game().MakeFolder("temp");
    test_support::CommandResult zipped =
        test_support::RunCommand("cd '" + scratch.path() + "' && zip -q -r '" +
                                 game().Path("temp/2dasource.zip") + "' a.2da sub");
    EXPECT_EQ(zipped.status, 0) << zipped.output;
    return game().ReadFile("temp/2dasource.zip");
  }
  void Update() { UpdateSourceArchive(context_, game().path() + "\\", "2dasource.zip"); }

  const LogEntry kExtracting = Line("Extracting files from:  2dasource.zip", kWhite);
};

// The members land in "source" without their folders, the archive beside
// them (a read-only copy of an earlier patch replaced), none left in "temp".
TEST_F(SourceArchiveTest, UnpacksIntoSourceAndKeepsTheArchiveThere) {
  std::string archive = MakeArchive();
  game().WriteFile("source/2dasource.zip", "an earlier one");
  MakeReadOnly(game().Path("source/2dasource.zip"));
  Update();
  EXPECT_EQ(
      test_support::ReadTree(game().Path("source")),
      (FileTree{{"a.2da", "2DA V2.0 a"}, {"b.2da", "2DA V2.0 b"}, {"2dasource.zip", archive}}));
  EXPECT_TRUE(Temp().empty());
  EXPECT_EQ(ui_.log, (std::vector<LogEntry>{kExtracting, Line("inflating:  a.2da", kWhite),
                                            Line("inflating:  b.2da", kWhite)}));
  EXPECT_FALSE(context_.flags.AbortFlag);
}

// A copy of the archive in the game folder itself is the one kept.
TEST_F(SourceArchiveTest, AGameFolderCopyIsTheOneKept) {
  MakeArchive();
  game().WriteFile("2dasource.zip", "the game folder's");
  Update();
  EXPECT_EQ(game().ReadFile("source/2dasource.zip"), "the game folder's");
  EXPECT_EQ(game().ReadFile("2dasource.zip"), "the game folder's");
  EXPECT_TRUE(Temp().empty());
  EXPECT_EQ(clock_.sleeps(), 0);
}

// A damaged archive is only logged; the archive is still kept in "source"
// when that folder is there, and stays in "temp" when it cannot be copied.
TEST_F(SourceArchiveTest, FailuresAreOnlyLogged) {
  for (bool source_exists : {true, false}) {
    SCOPED_TRACE(source_exists);
    ui_.log.clear();
    fs::remove_all(game().Path("source"));
    if (source_exists) game().MakeFolder("source");
    game().WriteFile("temp/2dasource.zip", "not an archive");
    int sleeps_before = clock_.sleeps();
    Update();
    std::vector<LogEntry> expected = {
        kExtracting, Line("Unable to read zip file: 2dasource.zip", kRed), DebugLine("9", kRed),
        DebugLine("Unzip 2dasource return code: 9", kRed)};
    if (source_exists) {
      EXPECT_EQ(game().ReadFile("source/2dasource.zip"), "not an archive");
      EXPECT_TRUE(Temp().empty());
      EXPECT_EQ(clock_.sleeps() - sleeps_before, 1);
    } else {
      expected.push_back(
          Line("Could not copy the file: " + game().path() + "\\temp\\2dasource.zip", kRed));
      EXPECT_EQ(Temp(), (FileTree{{"2dasource.zip", "not an archive"}}));
      EXPECT_EQ(clock_.sleeps() - sleeps_before, 6);
    }
    EXPECT_EQ(ui_.log, expected);
  }
  EXPECT_FALSE(context_.flags.AbortFlag);
}

// A front end that kills its process when the line `kill_at` (counted from
// 1; 0: none) is to be shown.
class KillingUi : public test_support::RecordingUserInterface {
 public:
  void ShowLogLine(std::string_view, CodePage, Colour) override {
    if (++lines_ == kill_at) raise(SIGKILL);
  }
  int kill_at = 0;

 private:
  int lines_ = 0;
};

// Placement in a child process that is killed halfway: every game file is
// then either the old or the new one, whole, and nothing else has appeared.
class KilledPlacementTest : public PlacementTest {
 protected:
  const FileTree kOld = {{"a.bif", std::string(400000, 'o')}, {"b.txt", "old b"}};
  FileTree new_ = {{"a.bif", std::string(500000, 'n')}, {"b.txt", "new b"}, {"c.dat", "new c"}};

  void SetUp() override {
    game().MakeFolder("temp");
    test_support::WriteTree(game().path(), kOld);
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(game().path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Lays out the game's old files and the members, and starts the child
  // that places them, killing itself at line `kill_at`.
  pid_t StartPlacement(int kill_at) {
    for (const auto& entry : fs::directory_iterator(game().Path("temp"))) fs::remove(entry);
    test_support::WriteTree(game().path(), kOld);
    fs::remove(game().Path("c.dat"));
    names_before_ = Names();
    Extract({{"a.bif", new_.at("a.bif")}, {"b.txt", new_.at("b.txt")}, {"c.dat", "new c"}});
    pid_t child = fork();
    if (child == 0) {
      KillingUi ui;
      ui.kill_at = kill_at;
      AppContext context(install_.Services(ui, clock_));
      context.patch.ExtractedFiles = context_.patch.ExtractedFiles;
      std::string shortcut, ini_update, source_archive;
      PostUnzipCopyPatchFiles(context, shortcut, ini_update, source_archive);
      _exit(0);
    }
    return child;
  }
  void ExpectOldOrNew() {
    for (const auto& [name, contents] : test_support::ReadTree(game().path())) {
      if (new_.count(name) == 0) continue;
      bool whole = contents == new_.at(name) || (kOld.count(name) && contents == kOld.at(name));
      EXPECT_TRUE(whole) << name << " holds " << contents.size() << " bytes";
    }
    std::set<std::string> names = Names();
    names.erase("c.dat");
    EXPECT_EQ(names, names_before_);
  }

  std::set<std::string> names_before_;
};

// Killed at each line: before the first member, after each one.
TEST_F(KilledPlacementTest, AtEachLine) {
  for (bool temp_elsewhere : {false, true}) {
    std::optional<test_support::TinyDisk> disk;
    if (temp_elsewhere) disk.emplace(game().Path("temp"), 64 << 10);
    for (int kill_at = 1; kill_at <= 5; ++kill_at) {
      SCOPED_TRACE(std::to_string(kill_at) + (temp_elsewhere ? " across" : ""));
      pid_t child = StartPlacement(kill_at);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, kill_at <= 4);
      ExpectOldOrNew();
      if (kill_at == 5) {
        EXPECT_EQ(game().ReadFile("a.bif"), new_.at("a.bif"));
      }
    }
  }
}

// With "temp" on another file system a member is copied: killed while the
// large one is on its way into the game folder.
TEST_F(KilledPlacementTest, InTheMiddleOfACopy) {
  test_support::TinyDisk disk(game().Path("temp"), 64 << 10);
  new_["a.bif"] = std::string(24 << 20, 'n');
  pid_t child = StartPlacement(0);
  // The copy is under way once the child holds a file of the game folder
  // that has no name yet.
  const std::string fd_folder = "/proc/" + std::to_string(child) + "/fd";
  const std::string unnamed_prefix = fs::canonical(game().path()).string() + "/#";
  bool copying = false;
  int status = 0;
  while (!copying && waitpid(child, &status, WNOHANG) == 0) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fd_folder, error)) {
      copying = copying || fs::read_symlink(entry, error).string().starts_with(unnamed_prefix);
    }
  }
  ASSERT_TRUE(copying) << "the placement ended before it was seen copying";
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ExpectOldOrNew();
  EXPECT_EQ(game().ReadFile("a.bif"), kOld.at("a.bif"));
}

// A "source" folder, or a copy of the archive in the game folder, that is a
// symbolic link out of the game folder carries nothing out of it or in.
TEST_F(SourceArchiveTest, LinksLeadingOutAreNotFollowed) {
  for (const std::string name : {"source", "2dasource.zip"}) {
    SCOPED_TRACE(name);
    MakeArchive();
    test_support::TempFolder outside;
    outside.WriteFile("2dasource.zip", "not the game's");
    fs::create_symlink(name == "source" ? outside.path() : outside.Path("2dasource.zip"),
                       game().Path(name));
    ui_.log.clear();
    Update();
    EXPECT_EQ(test_support::ReadTree(outside.path()),
              (FileTree{{"2dasource.zip", "not the game's"}}));
    EXPECT_EQ(ui_.log, (std::vector<LogEntry>{
                           kExtracting,
                           Line("Refused a file that leads out of the game folder: " + name, kRed),
                       }));
    EXPECT_TRUE(game().Exists("temp/2dasource.zip"));
    fs::remove(game().Path(name));
  }
}

// An archive whose folders hold files of the same name (extraction without
// folder paths writes the name twice, and lists it twice) is placed like any
// other: the last one written is the game's file, and the patch goes on.
TEST_F(PlacementTest, MembersOfTheSameNameFromTwoFoldersArePlaced) {
  test_support::TempFolder scratch;
  test_support::WriteTree(scratch.path(), {{"a/readme.txt", "first"}, {"b/readme.txt", "second"}});
  game().MakeFolder("temp");
  test_support::CommandResult zipped = test_support::RunCommand(
      "cd '" + scratch.path() + "' && zip -q -r '" + game().Path("patch.zip") + "' a b");
  ASSERT_EQ(zipped.status, 0) << zipped.output;
  ASSERT_EQ(RunUnzip(context_, {"unzip.exe", "-o", "-j", "patch.zip", "-d", "temp"}), 0);
  ui_.log.clear();
  std::string shortcut, ini_update, source_archive;
  EXPECT_TRUE(PostUnzipCopyPatchFiles(context_, shortcut, ini_update, source_archive));
  EXPECT_EQ(game().ReadFile("readme.txt"), "second");
  EXPECT_FALSE(context_.flags.AbortFlag);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(ui_.log, (std::vector<LogEntry>{Line("Copying additional files", kWhite),
                                            Line("Copied file:  readme.txt", kWhite)}));
}

// An empty INI file name is a line that cannot be carried out, not an INI
// file outside the game folder.
TEST_F(IniUpdateTest, AnEmptyFileNameIsNotCalledOutside) {
  ApplyList(",S,K,V\n");
  // The game folder itself is named: no file, and no place outside either.
  EXPECT_EQ(ui_.log,
            (std::vector<LogEntry>{DebugLine("ApplyIniUpdates could not change an INI file: " +
                                                 game().path() + "/: Is a directory",
                                             kRed)}));
  EXPECT_FALSE(game().Exists("temp/iniupdate.txt"));
}

}  // namespace
}  // namespace ravelin
