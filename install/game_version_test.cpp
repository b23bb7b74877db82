/*
 * Checks which version texts and installation kinds are derived from the executables in a game
 * folder. The version tests write hand-made version data over the fixture's zarnoth.exe, read it
 * back and compare the texts; the kind tests only vary which file names exist. Calls that take no
 * folder look in the current one, so before a call that is given a folder the tests enter another
 * temporary folder: a result taken from the wrong place would then show.
 */
#include "install/game_version.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/installed_game_test.h"
#include "tests/support/pe_writer.h"

namespace ravelin {
namespace {

using test_support::GameFolderOptions;
using test_support::GameKind;

class GameVersionTest : public test_support::InstalledGameTest {
 protected:
  // Overwrites zarnoth.exe in the fixture's game folder, so a test can call it repeatedly and each
  // call replaces the version data of the one before.
  void PutGame(std::array<uint16_t, 4> version, const std::string& private_build) {
    install_.game().WriteFile("zarnoth.exe",
                              test_support::MakeVersionedExecutable(
                                  test_support::GameVersionInfo(version, private_build)));
  }
};

TEST_F(GameVersionTest, VersionTexts) {
  struct Case {
    std::array<uint16_t, 4> version;
    const char* private_build;
    const char* base;
    const char* game;
    bool found;
  };
  // The base text is the first number, a point, then the second and third run together: {1, 0, 3,
  // 0} gives "1.03" and {1, 0, 12, 0} gives "1.012". The fourth number appears nowhere, as the 7
  // in the second case shows. The private build follows after another point, less at most two
  // leading zeros: "051" becomes "51", while "0005" becomes "05".
  const Case kCases[] = {
      {{1, 0, 3, 0}, "051", "1.03", "1.03.51", true},
      {{2, 1, 0, 7}, "0005", "2.10", "2.10.05", true},  // two zeros go, no more
      {{1, 0, 12, 0}, "7", "1.012", "1.012.7", true},
      {{1, 0, 3, 9}, "", "1.03", "1.03", false},   // no private build
      {{1, 0, 3, 0}, "0", "1.03", "1.03", false},  // nothing left of it
      {{65535, 65535, 65535, 0}, "100", "65535.6553565535", "65535.6553565535.100", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.game);
    PutGame(c.version, c.private_build);
    // A start value that no case expects, so a read that silently does nothing would fail the
    // comparison.
    std::string base = "unchanged";
    GetFileVersionText("zarnoth.exe", base);
    EXPECT_EQ(base, c.base);
    std::string game;
    // A false result does not mean an empty text: without a usable private build the base text,
    // such as "1.03", is still delivered.
    EXPECT_EQ(GetGameVersionText(context_, game), c.found);
    EXPECT_EQ(game, c.game);
    // The same text for the folder read from elsewhere, as a publisher reads a release.
    test_support::TempFolder elsewhere(/*enter=*/true);
    std::string from_outside;
    EXPECT_EQ(GetGameVersionTextIn(install_.folder(), false, from_outside), c.found);
    EXPECT_EQ(from_outside, c.game);
  }
}

TEST_F(GameVersionTest, APrivateBuildLosesOneZero) {
  PutGame({1, 0, 3, 0}, "0051");
  std::string build = "unchanged";
  // The name is given in capitals although the file was written in lower case, so the lookup must
  // ignore letter case. One zero goes here, whereas the full text in VersionTexts loses up to two.
  GetPrivateBuild("ZARNOTH.EXE", build);
  EXPECT_EQ(build, "051");
}

TEST_F(GameVersionTest, DamagedOrMissingExecutablesLeaveTheTextAlone) {
  // Read before the loop, which overwrites this file; half of it serves as the truncated
  // executable.
  std::string valid = install_.game().ReadFile("zarnoth.exe");
  const std::string kContents[] = {
      "",
      "MZ",
      valid.substr(0, valid.size() / 2),
      test_support::MakeExecutableWithoutVersion(),
  };
  for (const std::string& contents : kContents) {
    install_.game().WriteFile("zarnoth.exe", contents);
    // Both reads share this variable, so a write by either of them would be seen.
    std::string text = "unchanged";
    GetFileVersionText("zarnoth.exe", text);
    GetPrivateBuild("zarnoth.exe", text);
    EXPECT_EQ(text, "unchanged");
    std::string game;
    EXPECT_FALSE(GetGameVersionText(context_, game));
    // Without version data there is no base text to fall back on, so the text stays empty, unlike
    // the case of a missing private build.
    EXPECT_EQ(game, "");
  }
  std::string text = "unchanged";
  GetFileVersionText("missing.exe", text);
  EXPECT_EQ(text, "unchanged");
}

// The hand-made fixture lists another language first: its table holds no
// private build, so there is none.
TEST_F(GameVersionTest, ThePrivateBuildComesFromTheFirstTranslation) {
  VersionInfoContents contents = test_support::GameVersionInfo({1, 0, 3, 0}, "051");
  // Inserting at the front is what matters: appended at the end, the fixture's own translation
  // would still come first and its "051" would be found as "51".
  contents.translations.insert(contents.translations.begin(), {0x0411, 0x04B0});
  install_.game().WriteFile("zarnoth.exe", test_support::MakeVersionedExecutable(contents));
  std::string build = "unchanged";
  GetPrivateBuild("zarnoth.exe", build);
  EXPECT_EQ(build, "unchanged");
}

TEST_F(GameVersionTest, AServersVersionIsItsPrivateBuild) {
  // A second installation beside the fixture's, with its own context. Its version text has no base
  // part: "0042" loses two zeros and "42" is the whole text.
  test_support::TestInstallation server({.kind = GameKind::kServerOnly, .private_build = "0042"});
  AppContext context(server.Services(ui_, clock_));
  server.Attach(context);
  std::string game;
  EXPECT_TRUE(GetGameVersionText(context, game));
  EXPECT_EQ(game, "42");
  test_support::TempFolder elsewhere(/*enter=*/true);
  std::string from_outside;
  EXPECT_TRUE(GetGameVersionTextIn(server.folder(), true, from_outside));
  EXPECT_EQ(from_outside, "42");
}

TEST_F(GameVersionTest, InstallationKinds) {
  struct Case {
    std::vector<const char*> executables;
    bool beta;
    bool server;
  };
  // In these cases elkhorn.exe makes a beta client unless zarnoth.exe is there too, and cadmus.exe
  // changes nothing about that. brennor.exe makes a server only when it stands alone: adding
  // cadmus.exe is enough to end it.
  const Case kCases[] = {
      {{"zarnoth.exe", "cadmus.exe", "brennor.exe"}, false, false},
      {{"elkhorn.exe", "zarnoth.exe"}, false, false},
      {{"elkhorn.exe", "cadmus.exe"}, true, false},
      {{"elkhorn.exe"}, true, false},
      {{"brennor.exe"}, false, true},
      {{"cadmus.exe", "brennor.exe"}, false, false},
      {{}, false, false},  // an empty folder is no installation of any kind
  };
  for (const Case& c : kCases) {
    test_support::TempFolder folder(/*enter=*/true);
    // Two bytes are enough, because the kind follows from which names exist and not from what the
    // files hold.
    for (const char* name : c.executables) folder.WriteFile(name, "MZ");
    EXPECT_EQ(IsBetaClientInstall(), c.beta) << c.executables.size();
    EXPECT_EQ(IsServerOnlyInstall(), c.server) << c.executables.size();
    test_support::TempFolder elsewhere(/*enter=*/true);
    EXPECT_EQ(IsBetaClientInstallIn(folder.path()), c.beta) << c.executables.size();
    EXPECT_EQ(IsServerOnlyInstallIn(folder.path()), c.server) << c.executables.size();
  }
  EXPECT_TRUE(IsNtKernel());
}

TEST_F(GameVersionTest, GameFolderMarkers) {
  const std::string folder = install_.folder();
  EXPECT_TRUE(IsGameFolder(context_, folder));
  EXPECT_TRUE(IsGameFolder(context_, folder + "\\"));
  // A file named "data" counts as well as the folder.
  std::filesystem::remove(install_.game().Path("data"));
  install_.game().WriteFile("data", "");
  EXPECT_TRUE(IsGameFolder(context_, folder));
  for (const char* marker : {"chitin.key", "dialog.tlk", "data"}) {
    // A fresh installation for each marker, so exactly one is missing at a time and each is shown
    // to be required by itself.
    test_support::TestInstallation other;
    std::filesystem::remove_all(other.game().Path(marker));
    EXPECT_FALSE(IsGameFolder(context_, other.folder())) << marker;
  }
  // The kind of installation decides which executable is demanded: the same folder passed above
  // with zarnoth.exe.
  context_.install.BetaClientInstall = true;
  EXPECT_FALSE(IsGameFolder(context_, folder)) << "a beta client needs elkhorn.exe";
  EXPECT_EQ(ui_.log.back().text, "Failed to find main executable\r\n");
}

}  // namespace
}  // namespace ravelin
