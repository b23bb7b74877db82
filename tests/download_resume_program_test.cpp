// The built updater killed while it downloads a game patch archive from a
// slow patch host, at 30 % and at 90 % of the archive: the next start asks
// nginx for the rest only and patches the game to 1.04.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/game_patch_host.h"
#include "tests/support/installation.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/patch_host.h"
#include "tests/support/private_network.h"
#include "tests/support/updater_run.h"
#include "tests/support/wait_until.h"

namespace ravelin {
namespace {

const test_support::UpdaterFiles kUpdaterFiles{RAVELIN_PROGRAM, RAVELIN_STUB,
                                               RAVELIN_PATCH_LIBRARY};

namespace fs = std::filesystem;
using test_support::FileTree;

constexpr uint64_t kBlock = 4096;

// The game at 1.03 and 1.04 with a large movie that the archive brings
// whole, on a patch host whose nginx sends at most 2 MB a second in small
// writes (sendfile would send in bursts of megabytes), so that a kill lands
// in the middle of the download.
class DownloadResumeProgramTest : public ::testing::Test {
 protected:
  DownloadResumeProgramTest() {
    test_support::GameFolderOptions game_options;
    game_options.private_build = "";
    test_support::MakeGameVersions(old_folder_.path(), new_folder_.path(), game_options);
    test_support::WriteTree(new_folder_.path(),
                            {{"movie.bik", test_support::BinaryLike(6 << 20, 77)}});
    old_ = test_support::ReadTree(old_folder_.path());
    new_ = test_support::ReadTree(new_folder_.path());
    test_support::GamePatchOptions options;
    options.plain_files = {"movie.bik"};
    published_ = test_support::PublishGamePatch(old_folder_.path(), new_folder_.path(),
                                                host_.root(), options);
    archive_size_ = fs::file_size(published_.archive_path);
    for (const auto& [name, contents] : published_.placed_members) new_[name] = contents;
    host_.WriteFile("zarnoth/xq_pc_autopatch.txt",
                    test_support::CurrentAutopatcherManifest(kUpdaterFiles));
  }

  // nginx's answers to requests for the archive, oldest first.
  std::vector<test_support::PatchHost::HttpAnswer> ArchiveAnswers() const {
    std::vector<test_support::PatchHost::HttpAnswer> answers;
    for (const auto& answer : host_.HttpAnswers()) {
      if (answer.path.ends_with("/" + published_.archive_name)) answers.push_back(answer);
    }
    return answers;
  }

  test_support::ScopedEnvironment patch_host_name_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::LanInterface lan_{"198.18.0.1/15"};
  test_support::PatchHost host_{test_support::PatchHost::Options{
      .ftp = false, .http_directives = "sendfile off; limit_rate 2m;"}};
  test_support::TempFolder old_folder_;
  test_support::TempFolder new_folder_;
  FileTree old_;
  FileTree new_;
  test_support::PublishedPatch published_;
  uint64_t archive_size_ = 0;
};

TEST_F(DownloadResumeProgramTest, AKilledDownloadIsResumedByTheNextRun) {
  const std::string partial = "temp/" + published_.archive_name + ".partial";
  for (int percent : {30, 90}) {
    SCOPED_TRACE(std::to_string(percent) + " %");
    test_support::UpdaterInstallation install(old_, kUpdaterFiles);
    const test_support::TempFolder& game = install.game();
    const size_t answers_before = ArchiveAnswers().size();
    auto partial_size = [&] {
      std::error_code error;
      uintmax_t size = fs::file_size(game.Path(partial), error);
      return error ? uintmax_t{0} : size;
    };

    test_support::UpdaterRun killed = test_support::RunUpdater([&](const std::string&) {
      return partial_size() * 100 >= archive_size_ * static_cast<uint64_t>(percent);
    });
    ASSERT_TRUE(killed.killed) << killed.output;
    const uintmax_t kept = partial_size();
    ASSERT_LT(kept, archive_size_) << killed.output;
    EXPECT_TRUE(game.Exists(partial + ".record"));
    EXPECT_FALSE(game.Exists("temp/" + published_.archive_name));
    // nginx logs the cut answer once it notices that the updater is gone.
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return ArchiveAnswers().size() >= answers_before + 1; }, std::chrono::seconds(60)))
        << host_.Logs();

    test_support::UpdaterRun again = test_support::RunUpdater(nullptr);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("\nResuming download at " + std::to_string(kept) + " bytes\n"),
              std::string::npos)
        << again.output;
    FileTree found = test_support::ReadTree(game.path());
    std::erase_if(found, [](const auto& entry) {
      const std::string& name = entry.first;
      return name.starts_with("temp/") || name.starts_with("utils/") || name.starts_with("logs/") ||
             name == "ravelin.exe" || name == "Patchw32.dll";
    });
    EXPECT_TRUE(found == new_) << "the game is not at 1.04 after the next run";
    EXPECT_FALSE(game.Exists(partial));
    EXPECT_FALSE(game.Exists(partial + ".record"));

    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return ArchiveAnswers().size() >= answers_before + 2; }, std::chrono::seconds(60)))
        << host_.Logs();
    const auto rest = ArchiveAnswers()[answers_before + 1];
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_GE(rest.body_bytes, archive_size_ - kept);
    EXPECT_LE(rest.body_bytes, archive_size_ - kept + kBlock);
  }
}

}  // namespace
}  // namespace ravelin
