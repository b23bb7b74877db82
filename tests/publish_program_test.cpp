// Patch hosts built by the built ravelin-publish from game releases, served
// on loopback (HTTP, FTP, the patch version server) and used by the built
// updater: each older release installed with the updater is brought to the
// newest one byte for byte, or found up to date; optional content is offered
// and installed; the updater replaces itself from the pieces published beside
// the game; a dedicated server gets its talk table. Hosts signed with the
// tests' publisher key serve the updater that has it built in, and that
// updater refuses a signed host spoiled after its publication, a replayed
// manifest, a forged answer of the version server and another key's host.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checksum/file_checksum.h"
#include "install/game_version.h"
#include "tests/support/console_lines.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/game_folder.h"
#include "tests/support/game_patch_host.h"
#include "tests/support/installation.h"
#include "tests/support/patch_host.h"
#include "tests/support/private_network.h"
#include "tests/support/run_command.h"
#include "tests/support/test_certificates.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using test_support::FileTree;
using test_support::GameKind;

const test_support::UpdaterFiles kUpdaterFiles{RAVELIN_PROGRAM, RAVELIN_STUB,
                                               RAVELIN_PATCH_LIBRARY};

using Line = test_support::ConsoleLine;
using Lines = test_support::ConsoleLines;
using test_support::Debug;
using test_support::Green;
using test_support::Join;
using test_support::White;

constexpr char kRed[] = "31";

// The console's output as lines, "\x1b[<colour>m<text>\x1b[0m" or "<text>",
// with the time taken replaced by "<varies>".
Lines LogLines(const std::string& output) {
  Lines lines;
  std::istringstream stream(output);
  for (std::string text; std::getline(stream, text);) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line = test_support::SplitColour(text);
    if (line.text.starts_with("Time taken to patch game ")) {
      line.text = "Time taken to patch game <varies>";
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Listing(const Lines& lines) {
  std::ostringstream out;
  for (const Line& line : lines) {
    PrintTo(line, &out);
    out << "\n";
  }
  return out.str();
}

// Expects `expected` among the log's lines in this order, other lines
// between them, and no red line in the log: a red line is something the
// updater refused or could not do.
void ExpectLinesInOrder(const Lines& log, const Lines& expected) {
  auto at = log.begin();
  for (const Line& line : expected) {
    auto found = std::find(at, log.end(), line);
    if (found == log.end()) {
      std::ostringstream wanted;
      PrintTo(line, &wanted);
      ADD_FAILURE() << "No line " << wanted.str() << " after the lines found before it.\nLog:\n"
                    << Listing(log);
      return;
    }
    at = found + 1;
  }
  Lines red;
  std::copy_if(log.begin(), log.end(), std::back_inserter(red),
               [](const Line& line) { return line.colour == kRed; });
  EXPECT_EQ(red, Lines{}) << "Log:\n" << Listing(log);
}

// Names the files that are missing, unexpected or different.
void ExpectFiles(const FileTree& actual, const FileTree& expected) {
  EXPECT_EQ(test_support::TreeDifferences(actual, expected), "");
}

std::string Md5Of(const std::string& path) {
  std::string checksum;
  EXPECT_EQ(ComputeFileChecksum(path, checksum), 1) << path;
  return checksum;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The names of the regular files under `folder` whose name ends in `ending`,
// relative and sorted; none when there is no such folder.
std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& ending = "") {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& [name, contents] : test_support::ReadTree(folder)) {
    if (name.ends_with(ending)) names.push_back(name);
  }
  return names;
}

// A release of the game as its publisher built it: the game folder of its
// kind (tests/support/game_folder.h) at `file_version` with `private_build`,
// and `files` in it besides. A dedicated server carries its version as its
// private build, "0" and the version's digits.
struct Release {
  std::string version;  // as the updater reads it: "1.03", "1.03.51", or "103" for a server
  std::array<uint16_t, 4> file_version;
  FileTree files;
  std::string private_build = "";
};

// A game installed from a release, with `changes` written over it (another
// language's talk table, say), and the built updater, its stub and the patch
// library (or `updater` in their place), Debug on; the current folder while
// it lives.
class InstalledGame {
 public:
  InstalledGame(GameKind kind, const std::string& release_folder,
                const test_support::UpdaterFiles& updater, const FileTree& changes = {})
      : install_(test_support::GameFolderOptions{.kind = kind, .private_build = ""}) {
    for (const auto& entry : fs::directory_iterator(game_.path())) fs::remove_all(entry.path());
    fs::copy(release_folder, game_.path(), fs::copy_options::recursive);
    test_support::WriteTree(game_.path(), changes);
    test_support::InstallUpdater(game_, updater);
    install_.SetSetting("Debug", "1");
  }

  // Runs the updater in the console, its output on a terminal, and returns
  // its exit status; log() holds what it wrote.
  int Run(const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"./ravelin.exe", "--console"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    test_support::TerminalResult result = test_support::RunOnTerminal(arguments);
    log_ = LogLines(result.output);
    return result.status;
  }

  // Runs the updater in the console without a terminal and waits until every
  // program it started has closed its output too: an updater that replaces
  // itself goes on in the new updater, which the stub starts.
  test_support::CommandResult RunToTheEnd() {
    test_support::CommandResult result =
        test_support::RunCommand("./ravelin.exe --console </dev/null");
    log_ = LogLines(result.output);
    return result;
  }

  const Lines& log() const { return log_; }
  const test_support::TempFolder& folder() const { return game_; }

  // The game's files: what the updater keeps for itself is left out.
  FileTree GameFiles() const {
    FileTree tree = test_support::ReadTree(game_.path());
    std::erase_if(tree, [](const auto& file) {
      const std::string& name = file.first;
      return name.starts_with("temp/") || name.starts_with("logs/") || name.starts_with("utils/") ||
             name == "ravelin.exe" || name == "Patchw32.dll";
    });
    return tree;
  }

  // The names of the files left in "temp", sorted.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    if (!fs::exists(game_.Path("temp"))) return names;
    for (const auto& [name, contents] : test_support::ReadTree(game_.Path("temp"))) {
      names.push_back(name);
    }
    return names;
  }

 private:
  test_support::TestInstallation install_;
  const test_support::TempFolder& game_ = install_.game();
  test_support::ScopedEnvironment registry_{"RAVELIN_REGISTRY_DIR", install_.registry_folder()};
  Lines log_;
};

// A machine whose network is a wired interface, a patch host on 127.0.0.1
// with nothing on it yet, and folders for the publisher's releases and
// inputs.
class PublishProgramTest : public ::testing::Test {
 protected:
  // Lays out `release` of `kind` and returns its folder.
  std::string MakeRelease(GameKind kind, const Release& release) {
    const std::string folder = releases_.Path(release.version + "-" + std::to_string(count_++));
    fs::create_directories(folder);
    test_support::GameFolderOptions options;
    options.kind = kind;
    options.version = release.file_version;
    options.private_build = release.private_build;
    if (kind == GameKind::kServerOnly) {
      std::string digits = release.version;
      std::erase(digits, '.');
      options.private_build = "0" + digits;
    }
    test_support::MakeGameFolder(folder, options);
    test_support::WriteTree(folder, release.files);
    return folder;
  }

  // Writes the description of the package HarbourPackage() and its folder
  // among the publisher's inputs, and returns the description's path.
  std::string HarbourDescription() const;

  // Writes one of the publisher's input files and returns its path.
  std::string Input(const std::string& relative, const std::string& contents) const {
    inputs_.WriteFile(relative, contents);
    return inputs_.Path(relative);
  }

  // Publishes `newest` for the players of `older` onto the host with `sites`
  // and `options`, and expects it to work; then expects the host to pass
  // ravelin-publish's own check, to be readable by a web server that runs as
  // another user, and to hold no trace of the run's staging. The releases
  // stay as they were.
  void PublishHost(const std::vector<std::string>& older, const std::string& newest,
                   const std::vector<std::string>& options = {},
                   const std::vector<std::string>& sites = {"http://127.0.0.1/patches"}) {
    std::string command = std::string(RAVELIN_PUBLISH) + " --host " + Quoted(host_.root()) +
                          " --to " + Quoted(newest);
    for (const std::string& site : sites) command += " --site " + Quoted(site);
    for (const std::string& folder : older) command += " --from " + Quoted(folder);
    for (const std::string& option : options) command += " " + Quoted(option);
    const FileTree releases_before = test_support::ReadTree(releases_.path());

    // The usual file mode mask: what the host's files allow then is the
    // program's doing.
    test_support::CommandResult published =
        test_support::RunCommand("umask 022; " + publish_environment_ + command + " </dev/null");
    ASSERT_EQ(published.status, 0) << command << "\n" << published.output;

    test_support::CommandResult checked = test_support::RunCommand(
        std::string(RAVELIN_PUBLISH) + " --check " + Quoted(host_.root()) + " </dev/null");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find(host_.root() + ": the host is complete"), std::string::npos)
        << checked.output;
    for (const auto& entry : fs::directory_iterator(host_.root())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".ravelin-publish"))
          << entry.path();
    }
    for (const auto& entry : fs::recursive_directory_iterator(host_.root())) {
      const fs::perms needed = entry.is_directory()
                                   ? fs::perms::others_read | fs::perms::others_exec
                                   : fs::perms::others_read;
      EXPECT_EQ(entry.status().permissions() & needed, needed)
          << entry.path() << " cannot be served by a server running as another user";
    }
    ExpectFiles(test_support::ReadTree(releases_.path()), releases_before);
  }

  // The first line of a run: the installed version, told in the game's
  // language.
  static Line Start(const std::string& version, const std::string& language) {
    return White((language == "German" ? "Ihre Spielversion: " : "Your game version is: ") +
                 version + " " + language);
  }

  // The log of a run that patches the game from `from` to `to` with the
  // archive `archive` from the host's "patches" folder, after pinging the
  // hosts of `pinged` when the manifest names more than one site; the talk
  // table's archive of a dedicated server follows.
  Lines Patched(GameKind kind, const std::string& from, const std::string& to,
                const std::string& archive, const std::vector<std::string>& pinged = {},
                const std::string& language = "English") const {
    const bool server = kind == GameKind::kServerOnly;
    // Once patched, the game's version is told without its private build,
    // which is all a server's version is.
    const std::string after = server ? "" : to.substr(0, to.find('.', to.find('.') + 1));
    Lines lines = {Start(from, language), Debug("User's Game Version: " + from),
                   White("Latest Game Version Available: " + to)};
    if (!pinged.empty()) lines.push_back(White("Determining the closest server to use."));
    for (const std::string& address : pinged) lines.push_back(White("Pinging:  " + address));
    lines.insert(lines.end(), {Debug("Found patch file: " + archive),
                               Debug("Checksum passed: " +
                                     UpperCase(Md5Of(host_.root() + "/patches/" + archive))),
                               White("The rtpatch file has been successfully applied"),
                               Green("Your game has been successfully patched."),
                               White("Your game version is: " + after + " " + language)});
    if (server) {
      lines.push_back(Debug("Found patch file: english_dialog.zip"));
      lines.push_back(Debug("Checksum passed: " +
                            UpperCase(Md5Of(host_.root() + "/zarnoth/english_dialog.zip"))));
      lines.push_back(White("Extracting files from:  english_dialog.zip"));
      lines.push_back(White("inflating:  dialog.tlk"));
    }
    return Join({lines, Succeeded()});
  }

  // The log of a run that finds the game at `version` up to date, with
  // `self_update` between the start and the game's versions.
  static Lines UpToDate(const std::string& version, const Lines& self_update = {},
                        const std::string& language = "English") {
    return Join({{Start(version, language)},
                 self_update,
                 {Debug("User's Game Version: " + version),
                  White("Latest Game Version Available: " + version),
                  Green("You are up to date.  No patch file required.")},
                 Succeeded()});
  }

  static Lines Succeeded() {
    return {Debug("PatchUpdateGame success."), Green("Time taken to patch game <varies>"),
            White("Checking for additional content.")};
  }
  static Lines NoContent() {
    return {White("There is no new content available for download."), Green("Done")};
  }

  // Put before the command of ravelin-publish: "NAME=value " settings.
  std::string publish_environment_;
  test_support::ScopedEnvironment patch_host_name_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::LanInterface lan_{"198.18.0.1/15"};
  test_support::PatchHost host_;
  test_support::TempFolder releases_;
  test_support::TempFolder inputs_;
  int count_ = 0;
};

// Small files that look like program code.
std::string Code(size_t size, uint32_t seed) { return test_support::BinaryLike(size, seed); }

// One host built from releases, and each older release brought up by its
// own run of the updater.
struct Case {
  const char* name;
  GameKind kind = GameKind::kNormal;
  std::vector<Release> older;
  Release newest;
  // Further options of ravelin-publish.
  std::vector<std::string> options = {};
  // The archives the host serves, in its "patches" folder; an older release
  // that has none is up to date.
  std::vector<std::string> archives;
  // The publisher's input files, in a folder that the options name as
  // "{inputs}".
  FileTree inputs = {};
  // Files the game folder holds afterwards besides the newest release's.
  FileTree placed = {};
  // How the older releases are installed: the files written over each, kept
  // afterwards, the game manifest's name (without ".txt") that the
  // installation reads, and its language's name.
  FileTree installed_changes = {};
  std::string manifest = "xq_pc_english";
  std::string language = "English";
  // The talk table published for a dedicated server, as "dialog.tlk".
  std::optional<std::string> talk_table = std::nullopt;
  // The download sites, in the manifest's order; those on 127.0.0.1 serve
  // the host's "patches" folder.
  std::vector<std::string> sites = {"http://127.0.0.1/patches"};
  // The hosts the updater pings to rank the sites, in order.
  std::vector<std::string> pinged = {};
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PublishRunTest : public PublishProgramTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PublishRunTest, EveryOlderReleaseEndsAsTheNewest) {
  const Case& c = GetParam();
  std::vector<std::string> older;
  for (const Release& release : c.older) older.push_back(MakeRelease(c.kind, release));
  const std::string newest = MakeRelease(c.kind, c.newest);
  test_support::WriteTree(inputs_.path(), c.inputs);
  std::vector<std::string> options = c.options;
  for (std::string& option : options) {
    if (option.starts_with("{inputs}")) option.replace(0, 8, inputs_.path());
  }
  if (c.talk_table) {
    options.insert(options.end(),
                   {"--talk-table", "English", Input("talk/dialog.tlk", *c.talk_table)});
  }
  ASSERT_NO_FATAL_FAILURE(PublishHost(older, newest, options, c.sites));
  const std::vector<std::string> patches = FilesEndingIn(host_.root() + "/patches");
  EXPECT_EQ(patches, c.archives);
  EXPECT_EQ(FilesEndingIn(host_.root(), ".zip").size() - patches.size(), c.talk_table ? 1u : 0u)
      << "archives outside the site's folder";

  for (size_t i = 0; i < c.older.size(); ++i) {
    SCOPED_TRACE("from " + c.older[i].version);
    InstalledGame game(c.kind, older[i], kUpdaterFiles, c.installed_changes);
    std::string archive;
    for (const std::string& name : c.archives) {
      std::string digits = c.older[i].version;
      std::erase(digits, '.');
      if (name.starts_with(c.manifest + "_from" + digits + "_to")) archive = name;
    }

    EXPECT_EQ(game.Run(), 0);

    ExpectLinesInOrder(game.log(),
                       Join({archive.empty() ? UpToDate(c.newest.version, {}, c.language)
                                             : Patched(c.kind, c.older[i].version, c.newest.version,
                                                       archive, c.pinged, c.language),
                             NoContent()}));
    FileTree expected = test_support::ReadTree(newest);
    for (const auto& [name, contents] : c.placed) expected[name] = contents;
    for (const auto& [name, contents] : c.installed_changes) expected[name] = contents;
    if (c.talk_table) {
      expected["dialog.tlk"] = *c.talk_table;
      expected["english_dialog.zip"] =
          test_support::ReadWholeFile(host_.root() + "/zarnoth/english_dialog.zip");
    }
    ExpectFiles(game.GameFiles(), expected);
    EXPECT_EQ(game.TempFiles(), std::vector<std::string>{});
  }
}

const std::string kSounds = Code(3 * 1024, 11);
const std::string kModels = Code(3 * 1024, 12);
const std::string kTextures = Code(2 * 1024, 13);
const std::string kStartMap = Code(2 * 1024, 14);

const Case kCases[] = {
    // A file removed, one renamed with the same bytes, one edited and one
    // that grows past the 8 KiB delta window, so that it is sent whole.
    {.name = "RemovedRenamedEditedAndGrownFiles",
     .older = {{"1.03",
                {1, 0, 3, 0},
                {{"data/old.bif", Code(2 * 1024, 1)},
                 {"data/sounds.bif", kSounds},
                 {"data/models.bif", kModels},
                 {"data/textures.bif", kTextures},
                 {"maps/start.are", kStartMap}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"data/audio.bif", kSounds},
                 {"data/models.bif", kModels + Code(9 * 1024, 2)},
                 {"data/textures.bif", kTextures},
                 {"maps/start.are", test_support::ScatterEdits(kStartMap, 3, 3)}}},
     .options = {"--window-log", "13"},
     .archives = {"xq_pc_english_from103_to104.zip"}},
    // Players of either older release get an archive of their own.
    {.name = "TwoOlderReleases",
     .older = {{"1.02",
                {1, 0, 2, 0},
                {{"data/models.bif", kModels},
                 {"data/gone.bif", Code(1024, 3)},
                 {"readme.txt", "Zarnoth 1.02\r\n"}}},
               {"1.03",
                {1, 0, 3, 0},
                {{"data/models.bif", test_support::ScatterEdits(kModels, 4, 4)},
                 {"data/sounds.bif", kSounds},
                 {"readme.txt", "Zarnoth 1.03\r\n"}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"data/models.bif", test_support::ScatterEdits(kModels, 8, 5)},
                 {"data/sounds.bif", kSounds},
                 {"readme.txt", "Zarnoth 1.04\r\n"}}},
     .archives = {"xq_pc_english_from102_to104.zip", "xq_pc_english_from103_to104.zip"}},
    // A release the players have already: no archive, and the updater finds
    // the game up to date.
    {.name = "NoChangeAtAll",
     .older = {{"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}}},
     .newest = {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}},
     .archives = {}},
    // The edition is read from the expansion's key file, as the updater
    // reads it.
    {.name = "AnExpansionEdition",
     .older = {{"1.03", {1, 0, 3, 0}, {{"xp1.key", "KEY V1  "}, {"data/models.bif", kModels}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"xp1.key", "KEY V1  "},
                 {"data/models.bif", test_support::ScatterEdits(kModels, 2, 6)}}},
     .archives = {"xq_x1_english_from103_to104.zip"},
     .manifest = "xq_x1_english"},
    // One release published for two editions and two languages: a German
    // game of the expansion gets the archive of its own manifest, which
    // leaves its talk table alone.
    {.name = "EveryEditionAndLanguageNamed",
     .older = {{"1.03", {1, 0, 3, 0}, {{"data/models.bif", kModels}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"data/models.bif", test_support::ScatterEdits(kModels, 2, 11)}}},
     .options = {"--edition", "pc", "--edition", "x1", "--language", "english", "--language",
                 "german"},
     .archives = {"xq_pc_english_from103_to104.zip", "xq_pc_german_from103_to104.zip",
                  "xq_x1_english_from103_to104.zip", "xq_x1_german_from103_to104.zip"},
     .installed_changes = {{"xp1.key", "KEY V1  "}, {"dialog.tlk", test_support::TalkTable(2)}},
     .manifest = "xq_x1_german",
     .language = "German"},
    // A top-level file shipped whole beside the binary patch.
    {.name = "APlainFile",
     .older = {{"1.03", {1, 0, 3, 0}, {{"credits.txt", "Made by a few.\r\n"}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"credits.txt", "Made by the Zarnoth team.\r\n"}, {"data/models.bif", kModels}}},
     .options = {"--plain", "credits.txt"},
     .archives = {"xq_pc_english_from103_to104.zip"}},
    // The patch notes land in the game folder; the list of INI changes is
    // carried out.
    {.name = "NotesAndINIChanges",
     .older = {{"1.03", {1, 0, 3, 0}, {{"zarnoth.ini", "[Game]\r\nSpeed=2\r\n"}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"zarnoth.ini", "[Game]\r\nSpeed=2\r\n"}, {"data/models.bif", kModels}}},
     .options = {"--notes", "{inputs}/notes.txt", "--ini", "{inputs}/ini.txt"},
     .archives = {"xq_pc_english_from103_to104.zip"},
     .inputs = {{"notes.txt", "What changed in 1.04.\r\n"},
                {"ini.txt", "zarnoth.ini,Game,Speed,3\r\n"}},
     .placed = {{"patch.txt", "What changed in 1.04.\r\n"},
                {"zarnoth.ini", "[Game]\r\nSpeed=3\r\n"}}},
    // A release whose game carries a private build: the versions read with
    // it, and the archive is named with its digits.
    {.name = "AReleaseWithAPrivateBuild",
     .older = {{"1.03.51", {1, 0, 3, 0}, {{"data/models.bif", kModels}}, "051"}},
     .newest = {"1.04.51",
                {1, 0, 4, 0},
                {{"data/models.bif", test_support::ScatterEdits(kModels, 2, 8)}},
                "051"},
     .archives = {"xq_pc_english_from10351_to10451.zip"}},
    // The archive from an FTP site.
    {.name = "OverFtp",
     .older = {{"1.03", {1, 0, 3, 0}, {{"data/models.bif", kModels}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"data/models.bif", test_support::ScatterEdits(kModels, 2, 9)}}},
     .archives = {"xq_pc_english_from103_to104.zip"},
     .sites = {"ftp://127.0.0.1/patches"}},
    // A mirror that does not answer is ranked last; the same archive is
    // served from the others.
    {.name = "AMirrorThatIsDown",
     .older = {{"1.03", {1, 0, 3, 0}, {{"data/models.bif", kModels}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"data/models.bif", test_support::ScatterEdits(kModels, 2, 10)}}},
     .archives = {"xq_pc_english_from103_to104.zip"},
     .sites = {"http://10.9.9.9/patches", "http://127.0.0.1/patches"},
     .pinged = {"10.9.9.9", "127.0.0.1"}},
    // Names that change only their letter case, and names with spaces and
    // letters beyond ASCII.
    {.name = "LetterCaseSpacesAndAccents",
     .older = {{"1.03",
                {1, 0, 3, 0},
                {{"Readme.TXT", "Zarnoth 1.03\r\n"},
                 {"data/Sons d'\xc3\xa9t\xc3\xa9.bif", kSounds}}}},
     .newest = {"1.04",
                {1, 0, 4, 0},
                {{"readme.txt", "Zarnoth 1.03\r\n"},
                 {"data/Sons d'\xc3\xa9t\xc3\xa9.bif", test_support::ScatterEdits(kSounds, 2, 12)},
                 {"maps/Port na \xc3\x81ille.are", kStartMap}}},
     .archives = {"xq_pc_english_from103_to104.zip"}},
    // A dedicated server reads its version from its private build and fetches
    // its language's talk table after the patch.
    {.name = "ADedicatedServerWithItsTalkTable",
     .kind = GameKind::kServerOnly,
     .older = {{"103", {1, 0, 3, 0}, {{"data/models.bif", kModels}}}},
     .newest = {"104",
                {1, 0, 4, 0},
                {{"data/models.bif", test_support::ScatterEdits(kModels, 2, 7)}}},
     .archives = {"xq_pc_server_from103_to104.zip"},
     .manifest = "xq_pc_server",
     .talk_table = test_support::TalkTable(0) + "the strings of 1.04"},
};

INSTANTIATE_TEST_SUITE_P(Hosts, PublishRunTest, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The files of the one package of optional content, "The Harbour", as they
// land in the game folder.
FileTree HarbourPackage() {
  return {{"modules/harbour.mod", Code(2 * 1024, 21)}, {"hak/harbour.hak", Code(1024, 22)}};
}

std::string PublishProgramTest::HarbourDescription() const {
  test_support::WriteTree(inputs_.Path("content/harbour"), HarbourPackage());
  return Input("content/packages.txt",
               "# The packages offered beside the game\n"
               "[The Harbour]\n"
               "folder = harbour\n"
               "key file = harbour.mod\n"
               "url = http://127.0.0.1/harbour\n"
               "size = 1.2 MB\n"
               "time = 3 minutes\n");
}

// The package of optional content a publisher describes, offered after the
// game's patch and installed into the game folder; once installed it is
// offered no more.
TEST_F(PublishProgramTest, OptionalContentIsOfferedAndInstalledOnce) {
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  const FileTree package = HarbourPackage();
  ASSERT_NO_FATAL_FAILURE(PublishHost({old_game}, new_game, {"--content", HarbourDescription()}));
  InstalledGame game(GameKind::kNormal, old_game, kUpdaterFiles);

  EXPECT_EQ(game.Run({"--accept-content"}), 0);

  ExpectLinesInOrder(
      game.log(),
      Join({Patched(GameKind::kNormal, "1.03", "1.04", "xq_pc_english_from103_to104.zip"),
            {White("The Harbour"), White("http://127.0.0.1/harbour"),
             White("The new package \"The Harbour\" is now available for download."),
             White("File Size: 1.2 MB"), White("Estimated time to download at 56K: 3 minutes"),
             White("Go To Web Page: http://127.0.0.1/harbour"),
             White("-> Get It Now (--accept-content)"),
             Debug("Checksum passed: " + UpperCase(Md5Of(host_.root() + "/zarnoth/harbour.zip"))),
             White("Extracting files from:  harbour.zip"),
             Green("The new package \"The Harbour\" has been installed."), Green("Done")}}));
  FileTree expected = test_support::ReadTree(new_game);
  expected.insert(package.begin(), package.end());
  ExpectFiles(game.GameFiles(), expected);

  EXPECT_EQ(game.Run({"--accept-content"}), 0);

  ExpectLinesInOrder(game.log(), Join({UpToDate("1.04"), NoContent()}));
  ExpectFiles(game.GameFiles(), expected);
}

// A host served over HTTPS, its certificate from the players' trusted
// authority: the game manifest names an https:// site and the updater's
// patch host setting is https://. The version server answers the query sent
// to the setting's host part; the checksum and the archive come over TLS,
// nothing over plain HTTP; the game ends as the newest release.
TEST_F(PublishProgramTest, AnHttpsHostPatchesTheGame) {
  test_support::TestCertificateAuthority authority;
  const test_support::TestCertificateAuthority::ServerCertificate certificate =
      authority.Issue({"127.0.0.1"});
  host_.ServeHttps(certificate.certificate, certificate.key);
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  ASSERT_NO_FATAL_FAILURE(PublishHost({old_game}, new_game, {}, {"https://127.0.0.1/patches"}));
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "https://127.0.0.1");
  test_support::ScopedEnvironment authorities("RAVELIN_TEST_CA_FILE", authority.certificate());
  InstalledGame game(GameKind::kNormal, old_game, kUpdaterFiles);

  EXPECT_EQ(game.Run(), 0);

  ExpectLinesInOrder(
      game.log(),
      Join({Patched(GameKind::kNormal, "1.03", "1.04", "xq_pc_english_from103_to104.zip"),
            NoContent()}));
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));
  for (const char* file :
       {"/zarnoth/xq_pc_english_from103_to104.md5", "/patches/xq_pc_english_from103_to104.zip"}) {
    EXPECT_TRUE(host_.WaitForHttpsRequest(file)) << file << "\n" << host_.Logs();
  }
  EXPECT_EQ(host_.HttpAccessLog(), "") << "requests went out without TLS";
  for (const Line& line : game.log()) {
    EXPECT_FALSE(line.text.starts_with("No Response from Patch Server")) << line.text;
  }
}

// The updater, its stub and the patch library published beside the game,
// with a newer configuration file: an installation with an older updater
// replaces it through the stub, whose new updater goes on to patch the game;
// a second run finds everything current.
TEST_F(PublishProgramTest, TheUpdaterUpdatesItselfAndThenTheGame) {
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  const std::string config = "[Text]\nVersion = 2\nlink0 = Forums\n";
  ASSERT_NO_FATAL_FAILURE(
      PublishHost({old_game}, new_game,
                  {"--updater", RAVELIN_NEWER_PROGRAM, "--stub", RAVELIN_STUB, "--library",
                   RAVELIN_PATCH_LIBRARY, "--config", "English", Input("config.txt", config)}));
  std::string old_version, newer_version;
  GetFileVersionText(RAVELIN_PROGRAM, old_version);
  GetFileVersionText(RAVELIN_NEWER_PROGRAM, newer_version);
  ASSERT_GT(newer_version, old_version);
  InstalledGame game(GameKind::kNormal, old_game, kUpdaterFiles);

  game.RunToTheEnd();

  ExpectLinesInOrder(
      game.log(), {White("User's Autopatcher Version: " + old_version),
                   White("Latest Autopatcher Version Available: " + newer_version),
                   White("Patching the autopatcher."),
                   White("The patching system has been updated and will now restart."),
                   White("The patching system was updated successfully."),
                   White("User's Autopatcher Version: " + newer_version),
                   White("PatchUpdateAutopatcher returned success."),
                   White("User's Game Version: 1.03"), White("Latest Game Version Available: 1.04"),
                   White("Your game has been successfully patched."), White("Done")});
  const test_support::TempFolder& folder = game.folder();
  EXPECT_EQ(Md5Of(folder.Path("ravelin.exe")), Md5Of(RAVELIN_NEWER_PROGRAM));
  EXPECT_EQ(Md5Of(folder.Path("utils/kestrel.exe")), Md5Of(RAVELIN_STUB));
  EXPECT_EQ(Md5Of(folder.Path("Patchw32.dll")), Md5Of(RAVELIN_PATCH_LIBRARY));
  EXPECT_EQ(folder.ReadFile("utils/updaterconfig.txt"), config);
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));

  EXPECT_EQ(game.Run(), 0);

  ExpectLinesInOrder(
      game.log(),
      Join({UpToDate("1.04", {Debug("User's Autopatcher Version: " + newer_version),
                              Debug("Latest Autopatcher Version Available: " + newer_version),
                              Debug("User's Config File Version: 2"),
                              Debug("Latest Config File Version: 2"),
                              Debug("PatchUpdateAutopatcher returned success.")}),
            NoContent()}));
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));
}

// A host that serves 1.04 with the updater's pieces and a package gets the
// release 1.05 for the players of 1.03 and 1.04, naming neither: the
// updater's pieces and the package stay on offer, the old archive stays
// served, and each older game goes to 1.05 with its updater left as it is.
TEST_F(PublishProgramTest, ANewReleaseOnAServedHostKeepsWhatItDoesNotName) {
  const std::string first = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string second =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  const std::string third = MakeRelease(
      GameKind::kNormal,
      {"1.05", {1, 0, 5, 0}, {{"data/models.bif", test_support::ScatterEdits(kModels, 3, 31)}}});
  ASSERT_NO_FATAL_FAILURE(
      PublishHost({first}, second,
                  {"--updater", RAVELIN_PROGRAM, "--stub", RAVELIN_STUB, "--library",
                   RAVELIN_PATCH_LIBRARY, "--content", HarbourDescription()}));
  const std::string autopatcher_manifest =
      test_support::ReadWholeFile(host_.root() + "/zarnoth/xq_pc_autopatch.txt");
  const std::string content_manifest =
      test_support::ReadWholeFile(host_.root() + "/zarnoth/xq_pc_english_optional_content.txt");

  ASSERT_NO_FATAL_FAILURE(PublishHost({first, second}, third));

  EXPECT_EQ(test_support::ReadWholeFile(host_.root() + "/zarnoth/xq_pc_autopatch.txt"),
            autopatcher_manifest);
  EXPECT_EQ(
      test_support::ReadWholeFile(host_.root() + "/zarnoth/xq_pc_english_optional_content.txt"),
      content_manifest);
  EXPECT_EQ(FilesEndingIn(host_.root() + "/patches"),
            (std::vector<std::string>{"xq_pc_english_from103_to104.zip",
                                      "xq_pc_english_from103_to105.zip",
                                      "xq_pc_english_from104_to105.zip"}));
  std::string updater_version, stub_version;
  GetFileVersionText(RAVELIN_PROGRAM, updater_version);
  GetFileVersionText(RAVELIN_STUB, stub_version);
  for (const auto& [release, version] : {std::pair{first, "1.03"}, {second, "1.04"}}) {
    SCOPED_TRACE(std::string("from ") + version);
    InstalledGame game(GameKind::kNormal, release, kUpdaterFiles);

    EXPECT_EQ(game.Run(), 0);

    ExpectLinesInOrder(game.log(),
                       {Debug("Latest Autopatcher Version Available: " + updater_version),
                        Debug("Latest Stub Version Available: " + stub_version),
                        Debug("PatchUpdateAutopatcher returned success.")});
    const std::string digits = std::string(version).erase(1, 1);
    ExpectLinesInOrder(
        game.log(), Join({Patched(GameKind::kNormal, version, "1.05",
                                  "xq_pc_english_from" + digits + "_to105.zip"),
                          {White("The new package \"The Harbour\" is now available for download."),
                           White("-> No Thanks (no terminal; --accept-content answers Get It Now)"),
                           Green("Done")}}));
    ExpectFiles(game.GameFiles(), test_support::ReadTree(third));
    EXPECT_EQ(test_support::ReadWholeFile(game.folder().Path("ravelin.exe")),
              test_support::ReadWholeFile(RAVELIN_PROGRAM));
  }
}

// A host that ravelin-publish signs serves a build that holds no key as an
// unsigned host does: the manifests' signature lines are no key line any of
// its readers looks up, and it fetches no ".sig". The updater replaces itself,
// patches the game and offers the package, without a red line.
TEST_F(PublishProgramTest, ASignedHostUpdatesABuildWithoutAKey) {
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  const std::string key = inputs_.Path("publisher-a.key");
  fs::copy_file(std::string(RAVELIN_FIXTURES) + "/keys/publisher-a.key", key);
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_NO_FATAL_FAILURE(
      PublishHost({old_game}, new_game,
                  {"--updater", RAVELIN_NEWER_PROGRAM, "--stub", RAVELIN_STUB, "--library",
                   RAVELIN_PATCH_LIBRARY, "--content", HarbourDescription(), "--sign", key}));
  // It is a signed host: every manifest ends in its signature line, and the
  // check with the key finds every signature.
  for (const char* manifest :
       {"xq_pc_english.txt", "xq_pc_autopatch.txt", "xq_pc_english_optional_content.txt"}) {
    const std::string text =
        test_support::ReadWholeFile(host_.root() + "/zarnoth/" + std::string(manifest));
    const size_t last_line = text.rfind('\n', text.size() - 2);
    EXPECT_TRUE(text.substr(last_line + 1).starts_with("ravelin-signature ")) << text;
  }
  EXPECT_EQ(FilesEndingIn(host_.root(), ".sig"),
            (std::vector<std::string>{"patches/xq_pc_english_from103_to104.zip.sig",
                                      "zarnoth/harbour.zip.sig", "zarnoth/kestrel.ex_.sig",
                                      "zarnoth/patchw32.dl_.sig", "zarnoth/ravelin.ne_.sig"}));
  const std::string public_key =
      test_support::ReadWholeFile(std::string(RAVELIN_FIXTURES) + "/keys/publisher-a.pub");
  test_support::CommandResult checked =
      test_support::RunCommand(std::string(RAVELIN_PUBLISH) + " --check " + Quoted(host_.root()) +
                               " --public-key " + public_key.substr(0, 64) + " </dev/null");
  EXPECT_EQ(checked.status, 0) << checked.output;
  std::string old_version, newer_version;
  GetFileVersionText(RAVELIN_PROGRAM, old_version);
  GetFileVersionText(RAVELIN_NEWER_PROGRAM, newer_version);
  InstalledGame game(GameKind::kNormal, old_game, kUpdaterFiles);

  game.RunToTheEnd();

  ExpectLinesInOrder(
      game.log(),
      {White("Latest Autopatcher Version Available: " + newer_version),
       White("Patching the autopatcher."), White("The patching system was updated successfully."),
       White("User's Autopatcher Version: " + newer_version),
       White("PatchUpdateAutopatcher returned success."), White("User's Game Version: 1.03"),
       White("Latest Game Version Available: 1.04"),
       White("Your game has been successfully patched."),
       White("The new package \"The Harbour\" is now available for download."), White("Done")});
  EXPECT_EQ(Md5Of(game.folder().Path("ravelin.exe")), Md5Of(RAVELIN_NEWER_PROGRAM));
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));
}

// Signed hosts: ravelin-publish --sign with the tests' key publisher-a, and
// the updater that has its public key built in.

const test_support::UpdaterFiles kKeyedUpdaterFiles{RAVELIN_KEYED_PROGRAM, RAVELIN_STUB,
                                                    RAVELIN_PATCH_LIBRARY};

// The lines of a run that begin with "Refused ": what the signature checks
// turned away.
std::vector<std::string> Refusals(const Lines& log) {
  std::vector<std::string> refusals;
  for (const Line& line : log) {
    if (line.text.starts_with("Refused ")) {
      EXPECT_EQ(line.colour, kRed) << line.text;
      refusals.push_back(line.text);
    }
  }
  return refusals;
}

class SignedHostTest : public PublishProgramTest {
 protected:
  SignedHostTest() {
    for (const char* name : {"publisher-a.key", "publisher-b.key"}) {
      fs::copy_file(std::string(RAVELIN_FIXTURES) + "/keys/" + name, keys_.Path(name));
      fs::permissions(keys_.Path(name), fs::perms::owner_read | fs::perms::owner_write);
    }
  }

  // Publishes `newest` for the players of `older`, signed with `key`
  // ("publisher-a.key" or "publisher-b.key") at the publication time `time`,
  // with the keyed updater, the stub and the patch library beside the game
  // (the installed ones: nothing newer) and `options`.
  void PublishSigned(const std::vector<std::string>& older, const std::string& newest,
                     const std::string& key = "publisher-a.key", int64_t time = 1000000000,
                     std::vector<std::string> options = {}) {
    publish_environment_ = "SOURCE_DATE_EPOCH=" + std::to_string(time) + " ";
    options.insert(options.end(), {"--sign", keys_.Path(key)});
    if (std::find(options.begin(), options.end(), "--updater") == options.end()) {
      options.insert(options.end(), {"--updater", RAVELIN_KEYED_PROGRAM});
    }
    options.insert(options.end(), {"--stub", RAVELIN_STUB, "--library", RAVELIN_PATCH_LIBRARY});
    PublishHost(older, newest, options);
  }

  // Expects the installation's game to be `release` and its updater the
  // installed one, byte for byte.
  void ExpectUnchanged(const InstalledGame& game, const std::string& release,
                       const test_support::UpdaterFiles& updater = kKeyedUpdaterFiles) {
    ExpectFiles(game.GameFiles(), test_support::ReadTree(release));
    const test_support::TempFolder& folder = game.folder();
    EXPECT_EQ(Md5Of(folder.Path("ravelin.exe")), Md5Of(updater.program));
    EXPECT_EQ(Md5Of(folder.Path("utils/kestrel.exe")), Md5Of(updater.stub));
    EXPECT_EQ(Md5Of(folder.Path("Patchw32.dll")), Md5Of(updater.patch_library));
  }

  std::string Patches(const std::string& name) const { return host_.root() + "/patches/" + name; }
  std::string Manifests(const std::string& name) const { return host_.root() + "/zarnoth/" + name; }

  test_support::TempFolder keys_;
};

// A host published with the key: the keyed updater replaces itself with the
// newer signed updater through the stub, which goes on to patch the game;
// the next run finds everything current. Every file it took came with its
// signature, and nothing was refused.
TEST_F(SignedHostTest, ASignedHostUpdatesTheUpdaterAndTheGame) {
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  ASSERT_NO_FATAL_FAILURE(PublishSigned({old_game}, new_game, "publisher-a.key", 1000000000,
                                        {"--updater", RAVELIN_KEYED_NEWER_PROGRAM}));
  for (const std::string& signature :
       {Patches("xq_pc_english_from103_to104.zip.sig"), Manifests("ravelin.ne_.sig")}) {
    EXPECT_TRUE(fs::exists(signature)) << signature;
  }
  std::string old_version, newer_version;
  GetFileVersionText(RAVELIN_KEYED_PROGRAM, old_version);
  GetFileVersionText(RAVELIN_KEYED_NEWER_PROGRAM, newer_version);
  ASSERT_GT(newer_version, old_version);
  InstalledGame game(GameKind::kNormal, old_game, kKeyedUpdaterFiles);

  game.RunToTheEnd();

  ExpectLinesInOrder(
      game.log(), {White("Latest Autopatcher Version Available: " + newer_version),
                   White("Patching the autopatcher."),
                   White("The patching system has been updated and will now restart."),
                   White("The patching system was updated successfully."),
                   White("User's Autopatcher Version: " + newer_version),
                   White("PatchUpdateAutopatcher returned success."),
                   White("User's Game Version: 1.03"), White("Latest Game Version Available: 1.04"),
                   White("Your game has been successfully patched."), White("Done")});
  EXPECT_EQ(Md5Of(game.folder().Path("ravelin.exe")), Md5Of(RAVELIN_KEYED_NEWER_PROGRAM));
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));

  EXPECT_EQ(game.Run(), 0);

  ExpectLinesInOrder(game.log(), Join({UpToDate("1.04"), NoContent()}));
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));
}

// How a signed host is spoiled after its publication, and what the keyed
// updater says when it refuses it. The game stays at 1.03 and the updater
// as it was installed.
struct Spoiling {
  const char* name;
  // Changes the host: `patches` and `manifests` are the paths of its two
  // folders.
  void (*spoil)(const std::string& patches, const std::string& manifests);
  std::vector<std::string> refusals;
  std::string key = "publisher-a.key";
  // The host offers the newer keyed updater, which the updater would take.
  bool newer_updater = false;
};

void PrintTo(const Spoiling& s, std::ostream* out) { *out << s.name; }

constexpr char kArchive103[] = "xq_pc_english_from103_to104.zip";
constexpr char kArchive102[] = "xq_pc_english_from102_to104.zip";

const Spoiling kSpoilings[] = {
    // One byte of the archive changed and its checksum file made to match:
    // only the signature catches it. The site is tried twice.
    {.name = "AnAlteredArchive",
     .spoil =
         [](const std::string& patches, const std::string& manifests) {
           std::string bytes = test_support::ReadWholeFile(patches + "/" + kArchive103);
           bytes[bytes.size() / 2] ^= 0x20;
           test_support::WriteWholeFile(patches + "/" + kArchive103, bytes);
           std::string checksum;
           ASSERT_EQ(ComputeFileChecksum(patches + "/" + kArchive103, checksum), 1);
           test_support::WriteWholeFile(manifests + "/xq_pc_english_from103_to104.md5", checksum);
         },
     .refusals = {"Refused xq_pc_english_from103_to104.zip: signature does not match",
                  "Refused xq_pc_english_from103_to104.zip: signature does not match"}},
    {.name = "ASignatureMissing",
     .spoil = [](const std::string& patches,
                 const std::string&) { fs::remove(patches + "/" + kArchive103 + ".sig"); },
     .refusals = {"Refused xq_pc_english_from103_to104.zip: no signature",
                  "Refused xq_pc_english_from103_to104.zip: no signature"}},
    // The archive for the players of 1.02 served as the one for 1.03, with
    // its signature and checksum files renamed with it.
    {.name = "AnArchiveUnderAnotherVersionsName",
     .spoil =
         [](const std::string& patches, const std::string& manifests) {
           for (const char* ending : {"", ".sig"}) {
             fs::copy_file(patches + "/" + kArchive102 + ending,
                           patches + "/" + kArchive103 + ending,
                           fs::copy_options::overwrite_existing);
           }
           fs::copy_file(manifests + "/xq_pc_english_from102_to104.md5",
                         manifests + "/xq_pc_english_from103_to104.md5",
                         fs::copy_options::overwrite_existing);
         },
     .refusals = {"Refused xq_pc_english_from103_to104.zip: signature does not match",
                  "Refused xq_pc_english_from103_to104.zip: signature does not match"}},
    // The newer updater offered without its signature: the updater keeps
    // itself and stops before the game.
    {.name = "AnUpdaterPieceWithoutItsSignature",
     .spoil = [](const std::string&,
                 const std::string& manifests) { fs::remove(manifests + "/ravelin.ne_.sig"); },
     .refusals = {"Refused ravelin.ne_: no signature", "Refused ravelin.ne_: no signature"},
     .newer_updater = true},
    // Signed with a key the updater does not have: every manifest is
    // refused, from the version server and over HTTP; without its manifest
    // the game patch stops.
    {.name = "AHostSignedWithAnotherKey",
     .spoil = [](const std::string&, const std::string&) {},
     .refusals =
         {"Refused the manifest xq_pc_autopatch.txt from the patch version server: signature "
          "does not match",
          "Refused the manifest xq_pc_autopatch.txt from the patch host: signature does not match",
          "Refused the manifest xq_pc_english.txt from the patch version server: signature does "
          "not match",
          "Refused the manifest xq_pc_english.txt from the patch host: signature does not match"},
     .key = "publisher-b.key"},
};

class SpoiledHostTest : public SignedHostTest, public ::testing::WithParamInterface<Spoiling> {};

TEST_P(SpoiledHostTest, TheKeyedUpdaterRefusesItAndChangesNothing) {
  const Spoiling& s = GetParam();
  const std::string older = MakeRelease(GameKind::kNormal, {"1.02", {1, 0, 2, 0}, {}});
  const std::string old_game =
      MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {{"data/models.bif", Code(1024, 41)}}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  std::vector<std::string> options;
  if (s.newer_updater) options = {"--updater", RAVELIN_KEYED_NEWER_PROGRAM};
  ASSERT_NO_FATAL_FAILURE(PublishSigned({older, old_game}, new_game, s.key, 1000000000, options));
  ASSERT_NO_FATAL_FAILURE(s.spoil(host_.root() + "/patches", host_.root() + "/zarnoth"));
  InstalledGame game(GameKind::kNormal, old_game, kKeyedUpdaterFiles);

  EXPECT_EQ(game.Run(), 1);

  EXPECT_EQ(Refusals(game.log()), s.refusals) << Listing(game.log());
  ExpectUnchanged(game, old_game);
  EXPECT_EQ(game.TempFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Spoilings, SpoiledHostTest, ::testing::ValuesIn(kSpoilings),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// A host published twice, the second time later: once an updater has taken
// the second publication, the first one's manifests served again are
// refused, from the version server and over HTTP, and the game stays at
// the version it has.
TEST_F(SignedHostTest, AManifestOfAnEarlierPublicationIsNotTakenAgain) {
  const std::string first = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string second =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  const std::string third = MakeRelease(
      GameKind::kNormal,
      {"1.05", {1, 0, 5, 0}, {{"data/models.bif", test_support::ScatterEdits(kModels, 3, 42)}}});
  ASSERT_NO_FATAL_FAILURE(PublishSigned({first}, second, "publisher-a.key", 1000000000));
  const FileTree first_manifests = test_support::ReadTree(host_.root() + "/zarnoth");
  ASSERT_NO_FATAL_FAILURE(PublishSigned({first, second}, third, "publisher-a.key", 1000000500));
  InstalledGame game(GameKind::kNormal, first, kKeyedUpdaterFiles);
  ASSERT_EQ(game.Run(), 0);
  ExpectLinesInOrder(game.log(), {White("Latest Game Version Available: 1.05"),
                                  Green("Your game has been successfully patched.")});
  ExpectFiles(game.GameFiles(), test_support::ReadTree(third));

  for (const auto& [name, contents] : first_manifests) {
    if (name.ends_with(".txt")) host_.WriteFile("zarnoth/" + name, contents);
  }
  EXPECT_EQ(game.Run(), 1);

  EXPECT_EQ(Refusals(game.log()),
            (std::vector<std::string>{
                "Refused the manifest xq_pc_autopatch.txt from the patch version server: older "
                "than the manifest accepted before",
                "Refused the manifest xq_pc_autopatch.txt from the patch host: older than the "
                "manifest accepted before",
                "Refused the manifest xq_pc_english.txt from the patch version server: older "
                "than the manifest accepted before",
                "Refused the manifest xq_pc_english.txt from the patch host: older than the "
                "manifest accepted before"}))
      << Listing(game.log());
  ExpectUnchanged(game, third);
}

// A forged answer sent from the version server's address before the server
// can answer, naming a site of its own: the keyed updater refuses it and
// takes the manifests over HTTP, patches the game from the real site, and
// never reaches the forged one.
TEST_F(SignedHostTest, AForgedAnswerOfTheVersionServerIsNotTaken) {
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  ASSERT_NO_FATAL_FAILURE(PublishSigned({old_game}, new_game));
  test_support::FaultyHttpServer forged_site;  // on 127.0.0.2
  host_.StopVersionServer();
  test_support::ScriptedUdpServer forger(
      std::string("KXSU") +
          "LatestGameVersion = 1.04\r\nsite = http://127.0.0.2/patches\r\n"
          "ravelin-signature 2000000000 " +
          std::string(128, '0') + "\n",
      "127.0.0.1");
  InstalledGame game(GameKind::kNormal, old_game, kKeyedUpdaterFiles);

  EXPECT_EQ(game.Run(), 0);

  EXPECT_EQ(Refusals(game.log()),
            (std::vector<std::string>{
                "Refused the manifest xq_pc_autopatch.txt from the patch version server: "
                "signature does not match",
                "Refused the manifest xq_pc_english.txt from the patch version server: signature "
                "does not match",
                "Refused the manifest xq_pc_english_optional_content.txt from the patch version "
                "server: signature does not match"}))
      << Listing(game.log());
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));
  EXPECT_EQ(forged_site.Requests(), std::vector<std::string>{});
  EXPECT_FALSE(forger.Requests().empty());
}

// An archive the player put into the game folder is applied only with its
// signature beside it.
TEST_F(SignedHostTest, AnArchiveInTheGameFolderNeedsItsSignature) {
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  ASSERT_NO_FATAL_FAILURE(PublishSigned({old_game}, new_game));
  const std::string archive = test_support::ReadWholeFile(Patches(kArchive103));
  const std::string signature =
      test_support::ReadWholeFile(Patches(std::string(kArchive103) + ".sig"));
  InstalledGame game(GameKind::kNormal, old_game, kKeyedUpdaterFiles);
  game.folder().WriteFile(kArchive103, archive);
  FileTree unchanged = test_support::ReadTree(old_game);
  unchanged[kArchive103] = archive;

  EXPECT_EQ(game.Run(), 1);

  EXPECT_EQ(Refusals(game.log()),
            std::vector<std::string>{"Refused xq_pc_english_from103_to104.zip: no signature"})
      << Listing(game.log());
  ExpectFiles(game.GameFiles(), unchanged);

  game.folder().WriteFile(std::string(kArchive103) + ".sig", signature);
  EXPECT_EQ(game.Run(), 0);

  ExpectLinesInOrder(game.log(), {White("Patching from local file: " + std::string(kArchive103)),
                                  Green("Your game has been successfully patched.")});
  FileTree patched = test_support::ReadTree(new_game);
  patched[kArchive103] = archive;
  patched[std::string(kArchive103) + ".sig"] = signature;
  ExpectFiles(game.GameFiles(), patched);
}

// The package of optional content comes from a signed host with its
// signature, and the keyed updater installs it; without its signature it is
// not taken.
TEST_F(SignedHostTest, APackageIsTakenOnlyWithItsSignature) {
  const std::string old_game = MakeRelease(GameKind::kNormal, {"1.03", {1, 0, 3, 0}, {}});
  const std::string new_game =
      MakeRelease(GameKind::kNormal, {"1.04", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  ASSERT_NO_FATAL_FAILURE(PublishSigned({old_game}, new_game, "publisher-a.key", 1000000000,
                                        {"--content", HarbourDescription()}));
  InstalledGame game(GameKind::kNormal, old_game, kKeyedUpdaterFiles);
  fs::rename(Manifests("harbour.zip.sig"), Manifests("harbour.zip.sig.kept"));
  EXPECT_EQ(game.Run({"--accept-content"}), 0);
  EXPECT_EQ(Refusals(game.log()), (std::vector<std::string>{"Refused harbour.zip: no signature"}))
      << Listing(game.log());
  ExpectFiles(game.GameFiles(), test_support::ReadTree(new_game));

  fs::rename(Manifests("harbour.zip.sig.kept"), Manifests("harbour.zip.sig"));
  EXPECT_EQ(game.Run({"--accept-content"}), 0);
  ExpectLinesInOrder(game.log(), {White("-> Get It Now (--accept-content)"),
                                  White("Extracting files from:  harbour.zip"),
                                  Green("The new package \"The Harbour\" has been installed.")});
  FileTree expected = test_support::ReadTree(new_game);
  const FileTree package = HarbourPackage();
  expected.insert(package.begin(), package.end());
  ExpectFiles(game.GameFiles(), expected);
}

// A dedicated server's talk table comes from a signed host with its
// signature; without it, the server is patched and keeps its own.
TEST_F(SignedHostTest, ADedicatedServerTakesItsTalkTableOnlyWithItsSignature) {
  const std::string old_server = MakeRelease(GameKind::kServerOnly, {"103", {1, 0, 3, 0}, {}});
  const std::string new_server =
      MakeRelease(GameKind::kServerOnly, {"104", {1, 0, 4, 0}, {{"data/models.bif", kModels}}});
  const std::string talk_table = test_support::TalkTable(0) + "the strings of 1.04";
  ASSERT_NO_FATAL_FAILURE(
      PublishSigned({old_server}, new_server, "publisher-a.key", 1000000000,
                    {"--talk-table", "English", Input("talk/dialog.tlk", talk_table)}));
  {
    InstalledGame server(GameKind::kServerOnly, old_server, kKeyedUpdaterFiles);
    const std::string own_talk_table = server.folder().ReadFile("dialog.tlk");
    fs::rename(Manifests("english_dialog.zip.sig"), Manifests("english_dialog.zip.sig.kept"));
    EXPECT_EQ(server.Run(), 0);
    EXPECT_EQ(Refusals(server.log()),
              (std::vector<std::string>{"Refused english_dialog.zip: no signature"}))
        << Listing(server.log());
    EXPECT_EQ(server.folder().ReadFile("dialog.tlk"), own_talk_table);
    fs::rename(Manifests("english_dialog.zip.sig.kept"), Manifests("english_dialog.zip.sig"));
  }
  InstalledGame server(GameKind::kServerOnly, old_server, kKeyedUpdaterFiles);
  EXPECT_EQ(server.Run(), 0);
  ExpectLinesInOrder(server.log(), {White("Extracting files from:  english_dialog.zip"),
                                    White("inflating:  dialog.tlk")});
  EXPECT_EQ(server.folder().ReadFile("dialog.tlk"), talk_table);
}

}  // namespace
}  // namespace ravelin
