// The built updater keeps itself current from a patch host on loopback: it
// fetches its compressed pieces, checks and expands them, and replaces its
// own executable through the built stub, which starts the new updater.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "checksum/file_checksum.h"
#include "install/game_version.h"
#include "tests/support/installation.h"
#include "tests/support/patch_host.h"
#include "tests/support/pe_writer.h"
#include "tests/support/private_network.h"
#include "tests/support/run_command.h"

namespace ravelin {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Md5Of(const std::string& path) {
  std::string checksum;
  EXPECT_EQ(ComputeFileChecksum(path, checksum), 1) << path;
  return checksum;
}

bool IsRunnable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// A game installed with the updater, its stub and the patch library as a
// publisher ships them, Debug on, on a machine whose only network is a wired
// interface and a patch host on 127.0.0.1 serving HTTP and the patch version
// server. The host's autopatcher manifest names every piece as installed
// until a test offers a newer one.
class SelfUpdateProgramTest : public ::testing::Test {
 protected:
  SelfUpdateProgramTest() {
    test_support::InstallUpdater(game_, {RAVELIN_PROGRAM, RAVELIN_STUB, RAVELIN_PATCH_LIBRARY});
    install_.SetSetting("Debug", "1");
    GetFileVersionText(RAVELIN_PROGRAM, updater_version_);
    GetFileVersionText(RAVELIN_STUB, stub_version_);
    library_checksum_ = Md5Of(RAVELIN_PATCH_LIBRARY);
    config_version_ = "1";
  }

  // Puts `original` on the patch host as `download`, compressed by the
  // publisher's tool, and returns the checksum of the compressed file.
  std::string Offer(const std::string& original, const std::string& download) {
    const std::string path = host_.root() + "/zarnoth/" + download;
    test_support::CommandResult result = test_support::RunCommand(
        std::string(RAVELIN_COMPRESS) + " '" + original + "' '" + path + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    return Md5Of(path);
  }

  // Writes the manifest with the versions and checksums of the fixture.
  void PublishManifest() {
    host_.WriteFile("zarnoth/xq_pc_autopatch.txt",
                    "[Autopatcher]\r\n"
                    "LatestAutopatcherVersion = " +
                        updater_version_ +
                        "\r\n"
                        "LatestStubVersion = " +
                        stub_version_ +
                        "\r\n"
                        "ravelin.ne_ = " +
                        updater_checksum_ +
                        "\r\n"
                        "kestrel.ex_ = " +
                        stub_checksum_ +
                        "\r\n"
                        "patchw32.dl_ = " +
                        library_archive_checksum_ +
                        "\r\n"
                        "patchw32.dll = " +
                        library_checksum_ +
                        "\r\n"
                        "LatestEnglishConfigVersion = " +
                        config_version_ +
                        "\r\n"
                        "LatestEnglishConfigMD5 = " +
                        config_checksum_ + "\r\n");
  }

  // Runs the updater of the game folder in the console with `switch_word`,
  // input closed.
  test_support::CommandResult RunUpdater(const std::string& switch_word = "") {
    PublishManifest();
    test_support::CommandResult result =
        test_support::RunCommand("./ravelin.exe --console " + switch_word + " </dev/null");
    output_ = result.output;
    return result;
  }

  bool Shows(const std::string& text) const { return Count(output_, text) > 0; }

  test_support::ScopedEnvironment patch_host_name_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::TestInstallation install_;
  const test_support::TempFolder& game_ = install_.game();
  test_support::ScopedEnvironment registry_{"RAVELIN_REGISTRY_DIR", install_.registry_folder()};
  test_support::LanInterface lan_{"198.18.0.1/15"};
  test_support::PatchHost host_{test_support::PatchHost::Options{.ftp = false}};
  test_support::TempFolder originals_;  // what the publisher compresses

  std::string updater_version_;
  std::string stub_version_;
  std::string updater_checksum_;
  std::string stub_checksum_;
  std::string library_archive_checksum_;
  std::string library_checksum_;
  std::string config_version_;
  std::string config_checksum_;
  std::string output_;
};

constexpr char kRestartBox[] =
    "== Shutting down ==\n"
    "The patching system has been updated and will now restart.\n"
    "Press OK to restart and continue patching.\n";
constexpr char kUpdated[] = "The patching system was updated successfully.";
constexpr char kAborted[] = "The patch has been aborted";
constexpr char kSelfUpdateDone[] = "PatchUpdateAutopatcher returned success.";

TEST_F(SelfUpdateProgramTest, ANewerUpdaterIsSwappedInByTheStubAndRunsTheUpdateAgain) {
  std::string newer_version;
  GetFileVersionText(RAVELIN_NEWER_PROGRAM, newer_version);
  ASSERT_GT(newer_version, updater_version_);
  updater_version_ = newer_version;
  updater_checksum_ = Offer(RAVELIN_NEWER_PROGRAM, "ravelin.ne_");

  RunUpdater("-launch");

  EXPECT_EQ(Md5Of(game_.Path("ravelin.exe")), Md5Of(RAVELIN_NEWER_PROGRAM))
      << "ravelin.exe is the newer updater\n"
      << output_;
  EXPECT_TRUE(IsRunnable(game_.Path("ravelin.exe")));
  EXPECT_FALSE(game_.Exists("ravelin.new"));
  EXPECT_FALSE(game_.Exists("ravelin.bak"));
  EXPECT_FALSE(game_.Exists("temp/ravelin.ne_"));

  // The old updater fetched the new one and restarted; the new one reported
  // the swap, found itself current and went on with the game.
  size_t restart = output_.find(kRestartBox);
  ASSERT_NE(restart, std::string::npos) << output_;
  size_t reported = output_.find(kUpdated, restart);
  ASSERT_NE(reported, std::string::npos) << output_;
  EXPECT_EQ(Count(output_, "Patching the autopatcher."), 1u) << output_;
  EXPECT_NE(output_.find("User's Autopatcher Version: " + newer_version, reported),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find(kSelfUpdateDone, reported), std::string::npos) << output_;
  EXPECT_NE(output_.find("PatchUpdateGame starting...", reported), std::string::npos) << output_;
  // The start-up switch went through the stub to the new updater, which
  // starts the launcher when it closes.
  EXPECT_EQ(install_.AwaitRunnerStarts(1), std::vector<std::string>{"launcher.exe"});
}

// The manifest names a version the patch host does not serve: the served
// updater is no newer than the running one, so it is refused once and the
// run stops, instead of restarting again and again.
TEST_F(SelfUpdateProgramTest, AManifestNamingAnUnservedVersionCausesNoRestart) {
  updater_version_ = "9.99";
  updater_checksum_ = Offer(RAVELIN_PROGRAM, "ravelin.ne_");

  test_support::CommandResult result = RunUpdater();

  EXPECT_EQ(result.status, 1) << output_;
  EXPECT_EQ(Count(output_, "Patching the autopatcher."), 1u) << output_;
  EXPECT_FALSE(Shows(kRestartBox)) << output_;
  EXPECT_TRUE(Shows("is not newer than this one")) << output_;
  EXPECT_TRUE(Shows(kAborted)) << output_;
  EXPECT_EQ(Md5Of(game_.Path("ravelin.exe")), Md5Of(RAVELIN_PROGRAM));
  EXPECT_FALSE(game_.Exists("ravelin.new"));
  EXPECT_FALSE(game_.Exists("temp/ravelin.ne_"));
}

TEST_F(SelfUpdateProgramTest, ANewerStubAloneIsExpandedInPlace) {
  VersionInfoContents newer;
  newer.file_version = newer.product_version = {1, 0, 9, 0};
  newer.translations = {{0x0409, 0x04B0}};
  originals_.WriteFile("kestrel.exe", test_support::MakeVersionedExecutable(newer));
  const std::string stub = originals_.Path("kestrel.exe");
  stub_version_ = "1.09";
  stub_checksum_ = Offer(stub, "kestrel.ex_");

  RunUpdater();

  EXPECT_EQ(Md5Of(game_.Path("utils/kestrel.exe")), Md5Of(stub)) << output_;
  EXPECT_TRUE(IsRunnable(game_.Path("utils/kestrel.exe")));
  EXPECT_FALSE(game_.Exists("temp/kestrel.ex_"));
  EXPECT_TRUE(Shows("Patching stub file.")) << output_;
  EXPECT_FALSE(Shows("Patching the autopatcher.")) << output_;
  EXPECT_FALSE(Shows(kRestartBox)) << output_;
  EXPECT_TRUE(Shows(kSelfUpdateDone)) << output_;
}

TEST_F(SelfUpdateProgramTest, ADamagedPatchLibraryIsReplaced) {
  game_.WriteFile("Patchw32.dll", "a library damaged on the way");
  library_archive_checksum_ = Offer(RAVELIN_PATCH_LIBRARY, "patchw32.dl_");

  RunUpdater();

  EXPECT_EQ(Md5Of(game_.Path("Patchw32.dll")), library_checksum_) << output_;
  EXPECT_FALSE(game_.Exists("temp/patchw32.dl_"));
  EXPECT_TRUE(Shows("Getting latest Patchw32.dll file")) << output_;
  EXPECT_TRUE(Shows(kSelfUpdateDone)) << output_;
}

TEST_F(SelfUpdateProgramTest, ANewerConfigurationFileReplacesTheOldOne) {
  const std::string config = "[Text]\nVersion = 2\nlink0 = Forums\n";
  const std::string path = host_.WriteFile("zarnoth/xq_pc_english_config2.txt", config);
  config_version_ = "2";
  config_checksum_ = Md5Of(path);

  RunUpdater();

  EXPECT_EQ(game_.ReadFile("utils/updaterconfig.txt"), config) << output_;
  EXPECT_FALSE(game_.Exists("temp/xq_pc_english_config2.txt"));
  EXPECT_TRUE(Shows("Updating links")) << output_;
  EXPECT_TRUE(Shows(kSelfUpdateDone)) << output_;
}

TEST_F(SelfUpdateProgramTest, AnUpdaterThatFailsItsChecksumReplacesNothing) {
  std::string newer_version;
  GetFileVersionText(RAVELIN_NEWER_PROGRAM, newer_version);
  updater_version_ = newer_version;
  // What arrives is not what the manifest's checksum names.
  originals_.WriteFile("ravelin.exe", "an updater that was changed on the way");
  Offer(originals_.Path("ravelin.exe"), "ravelin.ne_");
  updater_checksum_ = "0123456789abcdef0123456789abcdef";

  test_support::CommandResult result = RunUpdater();

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Md5Of(game_.Path("ravelin.exe")), Md5Of(RAVELIN_PROGRAM)) << output_;
  EXPECT_FALSE(game_.Exists("ravelin.new"));
  EXPECT_FALSE(game_.Exists("temp/ravelin.ne_"));
  EXPECT_TRUE(Shows(kAborted)) << output_;
  EXPECT_FALSE(Shows(kRestartBox)) << output_;
  EXPECT_FALSE(Shows(kUpdated)) << output_;
  EXPECT_FALSE(Shows("PatchUpdateGame starting...")) << output_;
}

}  // namespace
}  // namespace ravelin
