#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/version_resource.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using test_support::ReadWholeFile;
using test_support::TempFolder;
namespace fs = std::filesystem;

constexpr char kGameKey[] = "SOFTWARE\\Veltrik\\XQ\\Tarsis";

// A game folder with an updater of the test's own: a script that notes in
// a file outside the game folder which updater it is ("old" or "new") and
// the words it got, so that it still notes them when the game folder is
// read-only.
class StubTest : public ::testing::Test {
 protected:
  StubTest() { SetPath(game_.path()); }

  std::string Updater(const std::string& which) const {
    return "#!/bin/sh\necho \"" + which + " $*\" >> '" + records_.Path("started") + "'\n";
  }

  void WriteUpdater(const std::string& name, const std::string& which) {
    game_.WriteFile(name, Updater(which));
    fs::permissions(game_.Path(name), fs::perms::owner_all);
  }

  void Install(bool with_new_updater) {
    WriteUpdater("ravelin.exe", "old");
    if (with_new_updater) WriteUpdater("ravelin.new", "new");
  }

  void SetPath(const std::string& path) {
    ASSERT_TRUE(
        OpenHiveRegistry(registry_.path())
            ->SetValue(RegistryRoot::kLocalMachine, kGameKey, "Path", RegistryValue::String(path))
            .ok());
  }
  void DeletePath() {
    OpenHiveRegistry(registry_.path())
        ->DeleteValue(RegistryRoot::kLocalMachine, kGameKey, "Path")
        .IgnoreError("a value that was never there is as good as a deleted one");
  }

  // Runs `program` with `arguments` in the game folder; what it wrote on
  // standard error (the test stub's steps) and its exit status.
  test_support::CommandResult Run(const std::string& program, const std::string& arguments) {
    return test_support::RunCommand("cd '" + game_.path() + "' && { RAVELIN_REGISTRY_DIR='" +
                                    registry_.path() + "' exec '" + program + "' " + arguments +
                                    " 2>&1 >/dev/null; }");
  }
  test_support::CommandResult RunStub(const std::string& arguments) {
    return Run(RAVELIN_KESTREL, arguments);
  }
  // The stub with no first wait and `tries` quick tries, killed at `step`
  // unless it is empty.
  test_support::CommandResult RunTestStub(const std::string& step, int tries,
                                          const std::string& arguments) {
    return Run(RAVELIN_KESTREL_TEST_SUPPORT,
               "'" + step + "' 1 " + std::to_string(tries) + " " + arguments);
  }

  // The updater starts noted so far, one line each.
  std::string Started() const {
    return records_.Exists("started") ? records_.ReadFile("started") : "";
  }
  std::set<std::string> GameFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(game_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  TempFolder game_;
  TempFolder registry_;
  TempFolder records_;
};

TEST_F(StubTest, AnEmptyCommandLineDoesNothing) {
  Install(/*with_new_updater=*/true);
  test_support::CommandResult result = RunStub("");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Started(), "");
  EXPECT_EQ(GameFiles(), (std::set<std::string>{"ravelin.exe", "ravelin.new"}));
  EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("old"));
}

TEST_F(StubTest, SwapsInTheNewUpdaterAndStartsItWithSuccess) {
  enum class Record { kGameFolder, kMissing, kTooLong };
  struct Case {
    const char* name;
    Record record;
    const char* word;
  };
  const Case kCases[] = {
      {"the recorded folder", Record::kGameFolder, "-auto"},
      {"no recorded folder: the current one", Record::kMissing, "-launch"},
      {"a recorded folder too long to read: the current one", Record::kTooLong, "junk"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(game_.path())) fs::remove(entry.path());
    fs::remove(records_.Path("started"));
    Install(/*with_new_updater=*/true);
    game_.WriteFile("ravelin.bak", "left from before");
    if (c.record == Record::kGameFolder) SetPath(game_.path());
    if (c.record == Record::kMissing) DeletePath();
    if (c.record == Record::kTooLong) SetPath("/" + std::string(300, 'x'));

    // The old file is never written over: it is replaced by a rename, so
    // that one who has it open still reads it whole.
    std::ifstream old_updater(game_.Path("ravelin.exe"), std::ios::binary);

    test_support::CommandResult result = RunStub(c.word);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Started(), std::string("new success ") + c.word + "\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_updater), {}), Updater("old"));
    // The backup is the new updater's to delete once it runs.
    EXPECT_EQ(GameFiles(), (std::set<std::string>{"ravelin.exe", "ravelin.bak"}));
    EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("new"));
    EXPECT_EQ(game_.ReadFile("ravelin.bak"), Updater("old"));
  }
}

TEST_F(StubTest, WithoutANewUpdaterTheOldOneStartsWithFailure1) {
  struct Case {
    const char* name;
    bool new_in_game_folder;
    bool record_elsewhere;
  };
  const Case kCases[] = {
      {"no new updater", false, false},
      // The new updater is looked for in the recorded folder.
      {"a new updater only beside the stub, the record naming another folder", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(game_.path())) fs::remove(entry.path());
    fs::remove(records_.Path("started"));
    Install(c.new_in_game_folder);
    TempFolder elsewhere;
    SetPath(c.record_elsewhere ? elsewhere.path() : game_.path());

    test_support::CommandResult result = RunStub("-launch");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Started(), "old failure1 -launch\n");
    EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("old"));
    EXPECT_EQ(GameFiles().count("ravelin.bak"), 0u);
  }
}

// An updater that is a Windows executable starts through the runner the
// updater's settings name.
TEST_F(StubTest, AWindowsUpdaterStartsThroughTheGameRunner) {
  records_.WriteFile("runner",
                     "#!/bin/sh\necho \"runner $*\" >> '" + records_.Path("started") + "'\n");
  fs::permissions(records_.Path("runner"), fs::perms::owner_all);
  ASSERT_TRUE(OpenHiveRegistry(registry_.path())
                  ->SetValue(RegistryRoot::kLocalMachine, std::string(kGameKey) + "\\Ravelin",
                             "Game Runner", RegistryValue::String(records_.Path("runner")))
                  .ok());
  game_.WriteFile("ravelin.exe", "MZ the old updater");
  game_.WriteFile("ravelin.new", "MZ the new updater");

  test_support::CommandResult result = RunStub("-internal");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Started(), "runner ravelin.exe success -internal\n");
  EXPECT_EQ(game_.ReadFile("ravelin.exe"), "MZ the new updater");
}

// A new updater that cannot be started leaves the old one in its place,
// started with "failure3".
TEST_F(StubTest, ANewUpdaterThatCannotStartIsReplacedByTheOldOne) {
  ASSERT_TRUE(OpenHiveRegistry(registry_.path())
                  ->SetValue(RegistryRoot::kLocalMachine, std::string(kGameKey) + "\\Ravelin",
                             "Game Runner", RegistryValue::String(records_.Path("no-runner")))
                  .ok());
  struct Case {
    const char* name;
    const char* new_updater;
  };
  const Case kCases[] = {
      {"a Windows updater without its runner", "MZ the new updater"},
      {"a file that is no program", "\x01\x02 not a program"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(game_.path())) fs::remove(entry.path());
    fs::remove(records_.Path("started"));
    Install(/*with_new_updater=*/false);
    game_.WriteFile("ravelin.new", c.new_updater);
    fs::permissions(game_.Path("ravelin.new"), fs::perms::owner_all);

    test_support::CommandResult result = RunTestStub("", 1, "-auto");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.output.ends_with("swapped\nstart failed\nold updater restored\n"))
        << result.output;
    EXPECT_EQ(Started(), "old failure3 -auto\n");
    EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("old"));
    EXPECT_EQ(GameFiles(), std::set<std::string>{"ravelin.exe"});
  }
}

// Without a backup of the old updater a new one that cannot start could not
// be undone: nothing is swapped, and the old updater starts with "failure2".
TEST_F(StubTest, AnUpdaterThatCannotBeBackedUpIsKeptAndStartedWithFailure2) {
  Install(/*with_new_updater=*/true);
  game_.MakeFolder("ravelin.bak/in the way");
  test_support::CommandResult result = RunTestStub("", 1, "-auto");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(result.output.ends_with("old backup deleted\nbackup failed\n")) << result.output;
  EXPECT_EQ(Started(), "old failure2 -auto\n");
  EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("old"));
  EXPECT_EQ(game_.ReadFile("ravelin.new"), Updater("new"));
}

// Links planted in the game folder point to a program outside it and to a
// read-only file there: neither is changed, copied in or started. A new
// updater that is a link is not taken; the old one starts with "failure3".
TEST_F(StubTest, LinksOutOfTheGameFolderAreNeverFollowed) {
  TempFolder outside;
  const std::string planted =
      "#!/bin/sh\necho \"planted $*\" >> '" + records_.Path("started") + "'\n";
  outside.WriteFile("program", planted);
  fs::permissions(outside.Path("program"), fs::perms::owner_read | fs::perms::owner_exec);
  outside.WriteFile("document", "outside bytes");
  fs::permissions(outside.Path("document"), fs::perms::owner_read);
  Install(/*with_new_updater=*/false);
  fs::create_symlink(outside.Path("program"), game_.Path("ravelin.new"));
  fs::create_symlink(outside.Path("document"), game_.Path("ravelin.bak"));

  test_support::CommandResult result = RunTestStub("", 2, "-auto");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Started(), "old failure3 -auto\n");
  EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("old"));
  EXPECT_EQ(outside.ReadFile("program"), planted);
  EXPECT_EQ(fs::status(outside.Path("program")).permissions(),
            fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(outside.ReadFile("document"), "outside bytes");
  EXPECT_EQ(fs::status(outside.Path("document")).permissions(), fs::perms::owner_read);
}

TEST_F(StubTest, NoUpdaterToStartEndsWith1) {
  WriteUpdater("ravelin.new", "new");
  fs::permissions(game_.Path("ravelin.new"), fs::perms::owner_read | fs::perms::owner_write);
  test_support::CommandResult result = RunStub("-auto");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(Started(), "");
  EXPECT_EQ(GameFiles(), std::set<std::string>{"ravelin.exe"}) << "the swap itself worked";
}

// An updater that cannot be replaced is kept: in a read-only game folder no
// backup can be made, so the swap does not begin ("failure2"); under a
// read-only updater file every try fails ("failure3").
TEST_F(StubTest, AnUpdaterThatCannotBeReplacedIsKept) {
  struct Case {
    const char* name;
    const char* read_only;  // in the game folder
    std::string steps;      // after "waited\nattributes cleared\nold backup deleted\n"
    const char* word;
  };
  std::string tries;
  for (int i = 0; i < 10; ++i) tries += "new updater staged\ntry failed\n";
  const Case kCases[] = {
      {"a read-only game folder", ".", "backup failed\n", "failure2"},
      {"a read-only mount on the updater's file", "ravelin.exe",
       "backup made\n" + tries + "gave up\n", "failure3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(game_.path())) fs::remove(entry.path());
    fs::remove(records_.Path("started"));
    Install(/*with_new_updater=*/true);
    test_support::CommandResult result;
    {
      test_support::ReadOnlyMount mount(
          fs::path(game_.Path(c.read_only)).lexically_normal().string());
      result = RunTestStub("", 10, "-auto");
    }
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "waited\nattributes cleared\nold backup deleted\n" + c.steps);
    EXPECT_EQ(Started(), std::string("old ") + c.word + " -auto\n");
    EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("old"));
    EXPECT_EQ(GameFiles(), (std::set<std::string>{"ravelin.exe", "ravelin.new"}));
  }
}

// Killed at any step of its swap, the stub leaves a whole updater, old or
// new, that runs; a later run of the stub finishes the swap.
TEST_F(StubTest, KilledAtAnyStepTheUpdaterIsWholeAndRuns) {
  const char* kSteps[] = {"waited",        "attributes cleared",  "old backup deleted",
                          "backup made",   "new updater staged",  "renamed over",
                          "folder synced", "new updater deleted", "swapped"};
  int whole = 0;
  for (const char* step : kSteps) {
    SCOPED_TRACE(step);
    for (const auto& entry : fs::directory_iterator(game_.path())) fs::remove(entry.path());
    fs::remove(records_.Path("started"));
    Install(/*with_new_updater=*/true);

    test_support::CommandResult killed = RunTestStub(step, 10, "-auto");
    EXPECT_EQ(killed.status, -1) << "killed";
    ASSERT_TRUE(killed.output.ends_with("\n")) << killed.output;
    std::string last_step = killed.output;
    last_step.pop_back();
    last_step = last_step.substr(last_step.rfind('\n') + 1);
    ASSERT_EQ(last_step, step) << killed.output;
    ASSERT_EQ(Started(), "") << "killed before it started anything";

    const std::string updater = game_.ReadFile("ravelin.exe");
    bool renamed = killed.output.find("renamed over") != std::string::npos;
    EXPECT_EQ(updater, Updater(renamed ? "new" : "old"));
    test_support::CommandResult runs =
        test_support::RunCommand("cd '" + game_.path() + "' && ./ravelin.exe probe");
    EXPECT_EQ(runs.status, 0) << runs.output;
    EXPECT_EQ(Started(), std::string(renamed ? "new" : "old") + " probe\n");
    if (updater == Updater("old") || updater == Updater("new")) ++whole;

    fs::remove(records_.Path("started"));
    const bool new_updater_left = game_.Exists("ravelin.new");
    test_support::CommandResult again = RunTestStub("", 10, "-auto");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(game_.ReadFile("ravelin.exe"), Updater("new"));
    EXPECT_EQ(Started(), new_updater_left ? "new success -auto\n" : "new failure1 -auto\n");
  }
  EXPECT_EQ(whole, static_cast<int>(std::size(kSteps)));
}

// A new updater that cannot start, the stub killed while it puts the old one
// back: the old updater is whole, as the backup or again as "ravelin.exe",
// and runs.
TEST_F(StubTest, KilledWhileThePreviousUpdaterIsPutBackItIsWhole) {
  struct Case {
    const char* step;
    const char* whole_old_updater;
  };
  const Case kCases[] = {
      {"start failed", "ravelin.bak"},
      {"old updater restored", "ravelin.exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    for (const auto& entry : fs::directory_iterator(game_.path())) fs::remove(entry.path());
    fs::remove(records_.Path("started"));
    Install(/*with_new_updater=*/false);
    game_.WriteFile("ravelin.new", "\x01\x02 not a program");
    fs::permissions(game_.Path("ravelin.new"), fs::perms::owner_all);

    test_support::CommandResult killed = RunTestStub(c.step, 1, "-auto");
    EXPECT_EQ(killed.status, -1) << killed.output;
    ASSERT_TRUE(killed.output.ends_with(std::string(c.step) + "\n")) << killed.output;
    EXPECT_EQ(Started(), "");
    EXPECT_EQ(game_.ReadFile(c.whole_old_updater), Updater("old"));
    test_support::CommandResult runs = test_support::RunCommand("cd '" + game_.path() + "' && ./" +
                                                                c.whole_old_updater + " probe");
    EXPECT_EQ(runs.status, 0) << runs.output;
    EXPECT_EQ(Started(), "old probe\n");
  }
}

TEST_F(StubTest, CarriesVersion1000) {
  std::optional<VersionResource> resource = ReadVersionResource(RAVELIN_KESTREL);
  ASSERT_TRUE(resource && resource->fixed());
  EXPECT_EQ(resource->fixed()->file_version_ms, 0x00010000u);
  EXPECT_EQ(resource->fixed()->file_version_ls, 0x00000000u);
  EXPECT_EQ(resource->QueryString("040904B0", "OriginalFilename"), "kestrel.exe");
}

}  // namespace
}  // namespace ravelin
