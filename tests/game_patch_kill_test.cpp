// The built updater killed with SIGKILL at points spread over a game update
// from the patch host on loopback: while it downloads the archive, while it
// extracts it, while the patch library patches the game's files and while
// the other members are placed. The next start, the same command, must end
// well with the game folder at the new version byte for byte. A kill before
// the patch library began must leave the game as it was.
//
// RAVELIN_KILL_POINTS sets the number of points (6 by default; 20 for the
// full series). Each point prints the stage it aimed at and the stage the
// kill actually hit.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "patch/game_patch.h"
#include "platform/updater_files.h"
#include "tests/support/game_patch_host.h"
#include "tests/support/installation.h"
#include "tests/support/patch_fixtures.h"
#include "tests/support/patch_host.h"
#include "tests/support/private_network.h"
#include "tests/support/updater_run.h"

namespace ravelin {
namespace {

const test_support::UpdaterFiles kUpdaterFiles{RAVELIN_PROGRAM, RAVELIN_STUB,
                                               RAVELIN_PATCH_LIBRARY};

namespace fs = std::filesystem;
using test_support::FileTree;

// The stages of a game update, in their order, as the kill points aim at
// them and as a killed run's output shows how far it got.
enum class Stage { kBeforeDownload, kDownload, kExtraction, kBinaryPatch, kPlacement, kAfter };

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kBeforeDownload:
      return "before the download";
    case Stage::kDownload:
      return "download";
    case Stage::kExtraction:
      return "extraction";
    case Stage::kBinaryPatch:
      return "binary patch";
    case Stage::kPlacement:
      return "placement";
    case Stage::kAfter:
      return "after the placement";
  }
  return "?";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The line each stage writes once per file.
constexpr char kInflating[] = "inflating: ";
constexpr char kPatchingFile[] = "Patching File ";
constexpr char kCopiedFile[] = "Copied file: ";
// Placement of the members other than the patch file begins with this line.
constexpr char kCopyingAdditional[] = "Copying additional files";

// How far the run whose output is `output` got, by the last stage it began.
// The binary patch begins when the patch file is moved into the game folder.
Stage StageOf(const std::string& output, const test_support::PublishedPatch& patch) {
  if (Contains(output, "Your game has been successfully patched.")) return Stage::kAfter;
  if (Contains(output, kCopyingAdditional)) return Stage::kPlacement;
  if (Contains(output, std::string(kCopiedFile) + " " + patch.patch_file_name)) {
    return Stage::kBinaryPatch;
  }
  if (Contains(output, "Extracting files from: ")) return Stage::kExtraction;
  if (Contains(output, "Downloading  " + patch.archive_name)) return Stage::kDownload;
  return Stage::kBeforeDownload;
}

// Where a run is killed: when the archive's partial file in "temp" holds
// `fraction` of its size (the download), or when the `count`-th line beginning with `prefix`
// appears after the line `after` (or anywhere, when `after` is empty).
struct KillPoint {
  Stage stage = Stage::kDownload;
  double fraction = 0;
  std::string prefix;
  std::string after;
  int count = 0;
  int of = 0;  // the lines of that kind in a whole run

  std::string Describe() const {
    if (stage == Stage::kDownload) {
      return "download at " + std::to_string(static_cast<int>(fraction * 100)) + "% of the archive";
    }
    return std::string(StageName(stage)) + " at line " + std::to_string(count) + " of " +
           std::to_string(of) + " \"" + prefix + "...\"";
  }
};

using test_support::UpdaterRun;

// Runs the updater of the current folder (test_support::RunUpdater), with
// "--accept-content" when `accept_content`; a run that hung fails the test.
UpdaterRun RunUpdater(const std::function<bool(const std::string& output)>& kill_now,
                      bool accept_content = false) {
  UpdaterRun run = test_support::RunUpdater(
      kill_now,
      accept_content ? std::vector<std::string>{"--accept-content"} : std::vector<std::string>{});
  if (run.hung) ADD_FAILURE() << "the updater hung; its output:\n" << run.output;
  return run;
}

// The number of whole lines of `output` that begin with `prefix`, counted
// from the first line that is `after` (from the start when it is empty).
int CountLines(const std::string& output, const std::string& prefix, const std::string& after) {
  size_t start = 0;
  if (!after.empty()) {
    size_t at = output.find(after + "\n");
    if (at == std::string::npos) return 0;
    start = at;
  }
  int count = 0;
  for (size_t line = start; line < output.size();) {
    size_t end = output.find('\n', line);
    if (end == std::string::npos) break;  // not whole yet
    if (output.compare(line, prefix.size(), prefix) == 0) ++count;
    line = end + 1;
  }
  return count;
}

// What the updater keeps for itself in the game folder; everything else
// belongs to the game.
bool IsUpdatersOwn(const std::string& name) {
  return name.starts_with("temp/") || name.starts_with("utils/") || name.starts_with("logs/") ||
         name == "ravelin.exe" || name == "Patchw32.dll";
}

FileTree GameFiles(const std::string& folder) {
  FileTree tree = test_support::ReadTree(folder);
  std::erase_if(tree, [](const auto& entry) { return IsUpdatersOwn(entry.first); });
  return tree;
}

// Every name under `folder`, files and folders, that the patch library
// keeps for its own work (a component beginning with ".ravelin-").
std::vector<std::string> PatchLibraryLeftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".ravelin-")) {
      found.push_back(fs::relative(entry.path(), folder).generic_string());
    }
  }
  return found;
}

// Where the trees differ, one name per line, shown by size.
std::string Difference(const FileTree& found, const FileTree& expected) {
  std::string text;
  for (const auto& [name, contents] : found) {
    auto other = expected.find(name);
    if (other == expected.end()) {
      text += "  not expected: " + name + "\n";
    } else if (other->second != contents) {
      text += "  differs: " + name + " (" + std::to_string(contents.size()) + " bytes, expected " +
              std::to_string(other->second.size()) + ")\n";
    }
  }
  for (const auto& [name, contents] : expected) {
    if (!found.contains(name)) text += "  missing: " + name + "\n";
  }
  return text;
}

// The number of kill points: RAVELIN_KILL_POINTS, or 6.
int KillPointCount() {
  const char* text = std::getenv("RAVELIN_KILL_POINTS");
  if (text == nullptr || *text == '\0') return 6;
  int count = std::atoi(text);
  return count > 0 ? count : 6;
}

// The game at 1.03 and 1.04 (tests/support/game_patch_host.h) with files
// large enough that each stage of the update lasts long enough for a kill
// to land in it: large data files that the patch file changes in scattered
// places, a large new one it brings whole, and movies shipped as ordinary
// members beside it.
class GamePatchKillTest : public ::testing::Test {
 protected:
  static constexpr int kDataFiles = 4;
  static constexpr int kMovies = 6;

  GamePatchKillTest() {
    // Without a private build, which the installed version would carry.
    test_support::GameFolderOptions game_options;
    game_options.private_build = "";
    test_support::MakeGameVersions(old_folder_.path(), new_folder_.path(), game_options);
    FileTree old_extra, new_extra;
    for (int i = 0; i < kDataFiles; ++i) {
      const std::string name = "data/area" + std::to_string(i) + ".bif";
      old_extra[name] = test_support::BinaryLike(3 << 20, 100 + i);
      new_extra[name] = test_support::ScatterEdits(old_extra[name], 40, 200 + i);
    }
    new_extra["data/music.bif"] = test_support::BinaryLike(6 << 20, 300);
    std::vector<std::string> movies;
    for (int i = 0; i < kMovies; ++i) {
      const std::string name = "movie" + std::to_string(i) + ".bik";
      old_extra[name] = test_support::BinaryLike(2 << 20, 400 + i);
      new_extra[name] = test_support::BinaryLike(2 << 20, 500 + i);
      movies.push_back(name);
    }
    test_support::WriteTree(old_folder_.path(), old_extra);
    test_support::WriteTree(new_folder_.path(), new_extra);
    old_ = test_support::ReadTree(old_folder_.path());
    new_ = test_support::ReadTree(new_folder_.path());
    test_support::GamePatchOptions options;
    options.plain_files = movies;
    published_ = test_support::PublishGamePatch(old_folder_.path(), new_folder_.path(),
                                                host_.root(), options);
    archive_size_ = fs::file_size(published_.archive_path);
    for (const auto& [name, contents] : published_.placed_members) new_[name] = contents;
    PublishAutopatcherManifest();
  }

  // Names every piece of the updater as the installation has it, so that
  // the updater's own update finds nothing newer and the game update runs.
  void PublishAutopatcherManifest() {
    host_.WriteFile("zarnoth/xq_pc_autopatch.txt",
                    test_support::CurrentAutopatcherManifest(kUpdaterFiles));
  }

  // The kill points: `count` of them, dealt in turn to the download, the
  // extraction, the binary patch and the placement, and within a stage
  // spread evenly over it.
  std::vector<KillPoint> KillPoints(int count) const {
    // Lines per stage in a whole run: one "inflating" per member, one
    // "Patching File" per file the patch file writes, one "Copied file" per
    // other member.
    int patched = 0;
    for (const auto& [name, contents] : new_) {
      bool plain = published_.placed_members.contains(name);
      auto old = old_.find(name);
      if (!plain && (old == old_.end() || old->second != contents)) ++patched;
    }
    const Stage stages[] = {Stage::kDownload, Stage::kExtraction, Stage::kBinaryPatch,
                            Stage::kPlacement};
    std::map<Stage, int> per_stage;
    for (int i = 0; i < count; ++i) ++per_stage[stages[i % 4]];
    std::map<Stage, int> dealt;
    std::vector<KillPoint> points;
    for (int i = 0; i < count; ++i) {
      Stage stage = stages[i % 4];
      int place = ++dealt[stage], places = per_stage[stage];
      KillPoint point;
      point.stage = stage;
      // The download in even shares, each point in the middle of its own.
      point.fraction = (place - 0.5) / places;
      switch (stage) {
        case Stage::kExtraction:
          point.prefix = kInflating;
          point.of = static_cast<int>(published_.member_names.size());
          break;
        case Stage::kBinaryPatch:
          point.prefix = kPatchingFile;
          point.of = patched;
          break;
        case Stage::kPlacement:
          point.prefix = kCopiedFile;
          point.after = kCopyingAdditional;
          point.of = static_cast<int>(published_.placed_members.size());
          break;
        default:
          break;
      }
      // The lines from the first to the last, or the middle one for a
      // single point.
      point.count =
          places == 1
              ? (point.of + 1) / 2
              : 1 + static_cast<int>(std::lround((place - 1) * (point.of - 1.0) / (places - 1)));
      points.push_back(point);
    }
    return points;
  }

  test_support::ScopedEnvironment patch_host_name_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::LanInterface lan_{"198.18.0.1/15"};
  test_support::PatchHost host_{test_support::PatchHost::Options{.ftp = false}};
  test_support::TempFolder old_folder_;
  test_support::TempFolder new_folder_;
  FileTree old_;
  FileTree new_;
  test_support::PublishedPatch published_;
  uint64_t archive_size_ = 0;
};

TEST_F(GamePatchKillTest, AnUpdateKilledAnywhereIsFinishedByTheNextRun) {
  const int total = KillPointCount();
  // The download's bytes arrive in the archive's partial file.
  const std::string archive_in_temp = "temp/" + published_.archive_name + ".partial";
  std::map<Stage, int> hits;
  int ended_first = 0;
  int whole = 0;
  std::vector<KillPoint> points = KillPoints(total);
  std::printf("%s: %ju bytes, %zu members; %d kill points\n", published_.archive_name.c_str(),
              static_cast<uintmax_t>(archive_size_), published_.member_names.size(), total);
  for (size_t i = 0; i < points.size(); ++i) {
    const KillPoint& point = points[i];
    const std::string title = "kill point " + std::to_string(i + 1) + " of " +
                              std::to_string(total) + " (" + point.Describe() + ")";
    SCOPED_TRACE(title);
    test_support::UpdaterInstallation install(old_, kUpdaterFiles);
    const test_support::TempFolder& game = install.game();

    UpdaterRun killed = RunUpdater([&](const std::string& output) {
      if (point.stage == Stage::kDownload) {
        std::error_code error;
        uintmax_t size = fs::file_size(game.Path(archive_in_temp), error);
        return !error && size >= point.fraction * archive_size_;
      }
      return CountLines(output, point.prefix, point.after) >= point.count;
    });
    const Stage hit = StageOf(killed.output, published_);
    std::string where = StageName(hit);
    if (!killed.killed) {
      // The kill came after the end: only a run that updated the game may
      // end before its point.
      where = "nothing, the run had ended with status " + std::to_string(killed.status);
      EXPECT_EQ(killed.status, 0) << "the run ended before the kill point; its output:\n"
                                  << killed.output;
    } else if (hit == Stage::kDownload) {
      std::error_code error;
      uintmax_t size = fs::file_size(game.Path(archive_in_temp), error);
      where += " (" + std::to_string(error ? 0 : size * 100 / archive_size_) +
               "% of the archive in temp)";
    }
    ++(killed.killed ? hits[hit] : ended_first);
    std::printf("%s: hit %s\n", title.c_str(), where.c_str());
    std::fflush(stdout);

    // Until the binary patch began nothing of the game was touched; the
    // patch file itself may have been moved in just before the kill.
    std::string early_difference;
    if (hit < Stage::kBinaryPatch) {
      FileTree found = GameFiles(game.path());
      found.erase(published_.patch_file_name);
      early_difference = Difference(found, old_);
      EXPECT_EQ(early_difference, "") << "the game changed before its patch began";
    }

    UpdaterRun again = RunUpdater(nullptr);
    EXPECT_EQ(again.status, 0);
    std::string difference = Difference(GameFiles(game.path()), new_);
    EXPECT_EQ(difference, "") << "the game is not at 1.04 after the next run";
    std::vector<std::string> leftovers = PatchLibraryLeftovers(game.path());
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    const bool unfinished = game.Exists(kUnfinishedPatchRecord);
    EXPECT_FALSE(unfinished);
    if ((killed.killed || killed.status == 0) && early_difference.empty() && again.status == 0 &&
        difference.empty() && leftovers.empty() && !unfinished) {
      ++whole;
    } else {
      ADD_FAILURE() << "the killed run:\n" << killed.output << "\nthe next run:\n" << again.output;
    }
  }
  std::printf("stages hit:");
  for (const auto& [stage, count] : hits) std::printf(" %s %d;", StageName(stage), count);
  if (ended_first > 0) std::printf(" the run had ended %d;", ended_first);
  std::printf("\ngame at 1.04 after %d of %d kill points\n", whole, total);
}

// A game that is up to date and one package of optional content whose
// archive holds its key file first and a large file after it: a run killed
// while the large file is unpacked leaves the key file in place, and the
// next run must still see the package as unfinished, offer it again and
// install it whole.
TEST(OptionalContentKillTest, APackageKilledWhileUnpackedIsInstalledWholeByTheNextRun) {
  test_support::ScopedEnvironment patch_host_name{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::LanInterface lan{"198.18.0.1/15"};
  test_support::PatchHost host{test_support::PatchHost::Options{.ftp = false}};
  test_support::TempFolder old_folder, new_folder;
  test_support::GameFolderOptions game_options;
  game_options.private_build = "";
  test_support::MakeGameVersions(old_folder.path(), new_folder.path(), game_options);
  const FileTree old_game = test_support::ReadTree(old_folder.path());
  host.WriteFile("zarnoth/xq_pc_autopatch.txt",
                 test_support::CurrentAutopatcherManifest(kUpdaterFiles));
  host.WriteFile("zarnoth/xq_pc_english.txt", "LatestGameVersion=1.03\r\n");
  const std::string large = test_support::BinaryLike(64 << 20, 600);
  test_support::ContentPackage package;
  package.key_file = "big.mod";
  package.name = "Big";
  package.members = {{"modules/big.mod", "the key file"}, {"hak/big.hak", large}};
  test_support::PublishOptionalContent(host.root(), {package});
  test_support::UpdaterInstallation install(old_game, kUpdaterFiles);
  const test_support::TempFolder& game = install.game();
  FileTree installed = old_game;
  installed["modules/big.mod"] = "the key file";
  installed["hak/big.hak"] = large;

  UpdaterRun killed = RunUpdater(
      [](const std::string& output) {
        return CountLines(output, "inflating:  modules/big.mod", "") > 0;
      },
      /*accept_content=*/true);
  // The kill may come after the end of the extraction; then there is
  // nothing left to finish.
  const bool cut_short =
      killed.killed &&
      killed.output.find("The new package \"Big\" has been installed.") == std::string::npos;
  UpdaterRun again = RunUpdater(nullptr, /*accept_content=*/true);

  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Difference(GameFiles(game.path()), installed), "") << again.output;
  EXPECT_FALSE(game.Exists(kUnfinishedContentRecord));
  if (cut_short) {
    EXPECT_NE(again.output.find("The new package \"Big\" has been installed."), std::string::npos)
        << "the killed run:\n"
        << killed.output << "\nthe next run:\n"
        << again.output;
  }
}

}  // namespace
}  // namespace ravelin
