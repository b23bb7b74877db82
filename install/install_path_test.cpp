/*
 * Runs path resolution and the restart check against a fixture installation with its own registry
 * and a user interface that records log lines and message boxes. The resolution tests vary one
 * condition each, such as the registered text, a refused registry write, a missing game file or an
 * unknown updater path, and compare results with the traces left in the log, the registry and
 * AbortFlag. The restart tests run several starts in a row, since the outcome depends on a counter
 * kept between them.
 */
#include "install/install_path.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/message_catalogue.h"
#include "tests/support/installed_game_test.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using Box = test_support::RecordingUserInterface::Box;

class InstallPathTest : public test_support::InstalledGameTest {};

// The cases share one context and one registry, so the loop has to reset the registered value, the
// log and the flags before each call.
TEST_F(InstallPathTest, TheRegisteredPathFollowsTheUpdatersFolder) {
  const std::string run = install_.folder();
  const std::string kKey = "SOFTWARE\\Veltrik\\XQ\\Tarsis";
  const Entry kNotFound = {kKey + "\\Path registry value not found\r\n", kRed};
  const Entry kRecreating = {"Recreating missing registry information.\r\n", kWhite};
  struct Case {
    const char* name;
    std::optional<std::string> registered;  // nullopt: missing
    bool allow_write;
    bool result;
    std::string path_after;
    std::vector<Entry> log;
  };
  std::string upper = run;
  // The detour through unsigned char is needed because std::toupper is undefined for negative
  // values, which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In the first three cases the registered folder is accepted or corrected and the result is
  // true. A missing value is recreated but still gives false, and it is the only case that logs
  // something in white.
  const std::vector<Case> kCases = {
      {"same folder", run, true, true, run, {}},
      {"trailing separator",
       run + "\\",
       true,
       true,
       run,
       {{"Running autopatcher from: " + run + "\r\n", kRed},
        {"Registry path: " + run + "\\\r\n", kRed}}},
      {"other letter case",
       upper,
       true,
       true,
       run,
       {{"Running autopatcher from: " + run + "\r\n", kRed},
        {"Registry path: " + upper + "\r\n", kRed}}},
      {"missing", std::nullopt, true, false, run, {kNotFound, kRecreating}},
      // Debug is off here: with it on, the log file's own lookup of the
      // folder would repair "Path" while the line is written.
      {"writing not allowed",
       "C:\\Games",
       false,
       false,
       "C:\\Games",
       {{"The game is not installed. You must install the game.\r\n", kRed}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.registered) {
      install_.SetValue(kKey, "Path", *c.registered);
    } else {
      install_.DeleteValue(kKey, "Path");
    }
    ui_.log.clear();
    context_.flags.AbortFlag = false;
    // The lines about differing paths are debug lines, so they appear only with Debug on.
    context_.flags.Debug = c.allow_write;
    std::string folder = "before";
    EXPECT_EQ(ResolveInstallPath(context_, folder, c.allow_write, /*quiet=*/false), c.result);
    EXPECT_EQ(install_.Value(kKey, "Path"), c.path_after);
    EXPECT_EQ(ui_.log, c.log);
    // Only the case that forbids writing raises the flag; recreating a missing value returns false
    // without it.
    EXPECT_EQ(context_.flags.AbortFlag, !c.allow_write);
    // Without permission to write, the registry is never read and `folder` keeps its start value,
    // so there is nothing to compare.
    if (c.allow_write) {
      EXPECT_EQ(folder, run);
    }
    // Quiet, the same call writes nothing; the next one finds all in order.
    ui_.log.clear();
    // After the last case this call does have work to do: it replaces "C:\Games" with the
    // updater's folder and says nothing about it.
    EXPECT_TRUE(ResolveInstallPath(context_, folder, true, /*quiet=*/true));
    EXPECT_TRUE(ui_.log.empty());
  }
}

// A repair of "Path" that the registry refuses (here: its disk is full)
// leaves the record as it was and stops the update; the caller's folder is
// what the read left there.
TEST_F(InstallPathTest, ARefusedRepairOfThePathStopsTheUpdate) {
  const std::string run = install_.folder();
  const std::string key = install_.game_key();
  // Built from the same path and error number as a real failed write, so its message can be placed
  // into the expected log line.
  const Status kDiskFull = PosixError(install_.registry_folder() + "/machine.reg.tmp", ENOSPC);
  const Entry kRefused = {"Unable to use the registry: " + kDiskFull.message() + "\r\n", kRed};
  struct Case {
    const char* name;
    std::optional<std::string> registered;  // nullopt: missing
    std::string folder;
    std::vector<Entry> log;
  };
  // The order of the lines matters: the registry reports its refusal before the write returns, so
  // that line stands between the announcement and the resolver's own conclusion.
  const std::vector<Case> kCases = {
      {"registered otherwise",
       run + "\\",
       run + "\\",
       {{"Running autopatcher from: " + run + "\r\n", kRed},
        {"Registry path: " + run + "\\\r\n", kRed},
        kRefused,
        {"Run path differs from registry path. Couldn't update path info in registry\r\n", kRed}}},
      {"missing",
       std::nullopt,
       "Install Directory Not Found.",
       {{key + "\\Path registry value not found\r\n", kRed},
        {"Recreating missing registry information.\r\n", kWhite},
        kRefused,
        {"Failed to update path info in registry\r\n", kRed}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.registered) {
      install_.SetValue(key, "Path", *c.registered);
    } else {
      install_.DeleteValue(key, "Path");
    }
    // The previous case's fault is cleared before the new one is set. The fault is aimed at
    // setting "Path", so the read before it still works and the code gets as far as the repair.
    install_.registry().Heal();
    install_.registry().Fail(test_support::FaultyRegistry::kSet, kDiskFull, key, "Path");
    // A new interface and context for each case, so neither log lines nor AbortFlag carry over.
    test_support::RecordingUserInterface ui;
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    context.flags.Debug = true;
    std::string folder = "before";
    EXPECT_FALSE(ResolveInstallPath(context, folder, /*allow_write=*/true, /*quiet=*/false));
    // With a registered value this is that value, trailing separator included; with none it is the
    // text that the failed read leaves behind, not "before".
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(ui.log, c.log);
    EXPECT_TRUE(context.flags.AbortFlag);
    // "<missing>" is what the fixture returns for an absent value, so this shows that the refused
    // write created nothing.
    EXPECT_EQ(install_.Value(key, "Path"), c.registered.value_or("<missing>"));
  }
}

TEST_F(InstallPathTest, AFolderWithoutTheGameIsNoInstallation) {
  // The executable is still there, so the general line is the only one expected.
  std::filesystem::remove(install_.game().Path("dialog.tlk"));
  std::string folder;
  EXPECT_FALSE(ResolveInstallPath(context_, folder, true, false));
  EXPECT_EQ(
      ui_.log,
      (std::vector<Entry>{{"The game is not installed. You must install the game.\r\n", kRed}}));
  EXPECT_TRUE(context_.flags.AbortFlag);

  std::filesystem::rename(install_.game().Path("zarnoth.exe"), install_.game().Path("other.exe"));
  ui_.log.clear();
  EXPECT_FALSE(ResolveInstallPath(context_, folder, true, false));
  // Only the first line is checked: the line about the missing installation follows it. dialog.tlk
  // is still gone, which does not keep the executable from being reported.
  EXPECT_EQ(ui_.log[0], (Entry{"Failed to find main executable\r\n", kRed}));
}

TEST_F(InstallPathTest, AServerTakesTheUpdatersFolderAsItIs) {
  // Writing is forbidden and "Path" is missing below, either of which would make a client
  // installation fail.
  context_.install.ServerOnlyInstall = true;
  install_.DeleteValue(install_.game_key(), "Path");
  std::string folder;
  EXPECT_TRUE(ResolveInstallPath(context_, folder, false, false));
  EXPECT_EQ(folder, install_.folder());
  EXPECT_TRUE(ui_.log.empty());
}

TEST_F(InstallPathTest, AnUnknownUpdaterPathFindsNothing) {
  // An empty path has no separator, so the resolution ends before it touches the folder, the
  // registry or the log.
  context_.program_path.clear();
  std::string folder = "kept";
  EXPECT_FALSE(ResolveInstallPath(context_, folder, true, false));
  EXPECT_EQ(folder, "kept");
}

TEST(PendingRestartFileTest, OnlyTheLibrarysLeftoversCount) {
  struct Case {
    const char* name;
    bool counts;
  };
  // "RTAB9" counts with its first digit at index 4. "RTP1.TMP" has its digit at index 3 but is
  // ruled out by the point, and "rtp0001" by its letter case.
  const Case kCases[] = {
      {"RTP0001", true},   {"RT12", false}, {"RTX", false}, {"rtp0001", false},
      {"RTP1.TMP", false}, {"RTAB9", true}, {"RT", false},  {"RTQ", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsPendingRestartFile(c.name), c.counts) << c.name;
}

TEST_F(InstallPathTest, PendingRestartWarnsTwiceThenCleansUp) {
  // Only the first of these three counts as a leftover. The others match the search pattern "RT*"
  // and must survive the cleaning start.
  install_.game().WriteFile("RTP0001", "");
  install_.game().WriteFile("RT12", "");
  install_.game().WriteFile("RTP0002.dat", "");
  struct Start {
    std::string count_after;
    bool warned;
    bool deleted;
  };
  // Each row depends on the counter left by the row before, so the order is part of the test.
  const Start kStarts[] = {
      {"dword:0", true, false},  // the counter is created
      {"dword:1", true, false},
      {"dword:2", true, false},
      {"dword:0", false, true},  // the fourth start wraps and cleans up
  };
  for (const Start& start : kStarts) {
    ui_.boxes.clear();
    // Written anew so that every start finds a leftover, whatever the start before did with it.
    install_.game().WriteFile("RTP0001", "");
    int closes = 0;
    CheckPendingRestart(context_, [&] { ++closes; });
    EXPECT_EQ(install_.Setting("RebootMessageCount"), start.count_after);
    EXPECT_EQ(closes, start.warned ? 1 : 0);
    EXPECT_EQ(ui_.boxes.size(), start.warned ? 1u : 0u);
    EXPECT_EQ(install_.game().Exists("RTP0001"), !start.deleted);
    EXPECT_TRUE(install_.game().Exists("RT12"));
    EXPECT_TRUE(install_.game().Exists("RTP0002.dat"));
  }
  // The first start finds no counter at all, and even that must not produce a log line.
  EXPECT_EQ(ui_.log, std::vector<Entry>{});
}

TEST_F(InstallPathTest, NoLeftoversNoWarningButTheCounterMoves) {
  int closes = 0;
  // A value of another type is read as its bytes: an empty text is a zero.
  install_.SetValue(install_.settings_key(), "RebootMessageCount", "");
  CheckPendingRestart(context_, [&] { ++closes; });
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(ui_.boxes.empty());
  // The value 1 shows that the existing entry was read and counted up: a missing one would have
  // ended as "dword:0".
  EXPECT_EQ(install_.Setting("RebootMessageCount"), "dword:1");
}

}  // namespace
}  // namespace ravelin
