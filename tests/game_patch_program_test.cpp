// The built updater patches an installed game from 1.03 to 1.04: online from
// a patch host on loopback (HTTP, FTP, the manifest from the patch version
// server or over HTTP), from an archive lying in the game folder, and as a
// dedicated server with its talk table; and every failure on the way leaves
// the game as it was with the lines that say why.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checksum/file_checksum.h"
#include "install/game_version.h"
#include "platform/zip_archive.h"
#include "tests/support/console_lines.h"
#include "tests/support/game_patch_host.h"
#include "tests/support/installation.h"
#include "tests/support/patch_host.h"
#include "tests/support/private_network.h"
#include "tests/support/run_command.h"
#include "tests/support/wait_until.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

const test_support::UpdaterFiles kUpdaterFiles{RAVELIN_PROGRAM, RAVELIN_STUB,
                                               RAVELIN_PATCH_LIBRARY};

namespace fs = std::filesystem;
using test_support::FileTree;

using Line = test_support::ConsoleLine;
using Lines = test_support::ConsoleLines;
using test_support::Debug;
using test_support::Green;
using test_support::Join;
using test_support::Red;
using test_support::White;

// The terminal's output as lines ("\x1b[<colour>m<text>\x1b[0m" or
// "<text>"), with what differs from run to run replaced: the game folder's
// path by "<game>", the times of answered pings and the time taken by
// "<varies>" (an unanswered ping counts as the time-out, 1000, which stays).
Lines LogLines(const std::string& output, const std::string& game_folder) {
  Lines lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    Line line = test_support::SplitColour(output.substr(start, end - start));
    for (size_t at; (at = line.text.find(game_folder)) != std::string::npos;) {
      line.text.replace(at, game_folder.size(), "<game>");
    }
    for (const char* varying : {"Delay = ", "Delay Returned = ", "Time taken to patch game "}) {
      if (line.text.starts_with(varying) && line.text != "Delay = 1000") {
        line.text = varying + std::string("<varies>");
      }
    }
    if (line.text == "Delay <= 10") line.text = "Delay = <varies>";
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Lists both logs in full, a line each, when they differ, with the first
// line that differs marked.
void ExpectLog(const Lines& actual, const Lines& expected) {
  if (actual == expected) return;
  auto listing = [](const Lines& lines, size_t mark) {
    std::ostringstream out;
    for (size_t i = 0; i < lines.size(); ++i) {
      out << (i == mark ? "> " : "  ");
      PrintTo(lines[i], &out);
      out << "\n";
    }
    return out.str();
  };
  size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
    ++first;
  }
  ADD_FAILURE() << "The log differs from line " << first + 1 << ".\nActual:\n"
                << listing(actual, first) << "Expected:\n"
                << listing(expected, first);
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

// The bytes of the member `name` of the archive `path`.
std::string MemberOf(const std::string& path, const std::string& name) {
  ZipArchive archive;
  EXPECT_TRUE(archive.Open(path).ok()) << path;
  std::string contents;
  for (size_t i = 0; i < archive.members().size(); ++i) {
    if (archive.members()[i].name != name) continue;
    EXPECT_TRUE(archive
                    .ReadMember(i,
                                [&](const void* bytes, size_t size) {
                                  contents.append(static_cast<const char*>(bytes), size);
                                  return Status();
                                })
                    .ok());
  }
  return contents;
}

// The game's files: what the updater keeps for itself is left out.
FileTree GameFiles(const std::string& folder) {
  FileTree tree = test_support::ReadTree(folder);
  std::erase_if(tree, [](const auto& file) {
    const std::string& name = file.first;
    return name.starts_with("temp/") || name.starts_with("logs/") || name.starts_with("utils/") ||
           name == "ravelin.exe" || name == "Patchw32.dll";
  });
  return tree;
}

// The names of the files in the folder, sorted.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& [name, contents] : test_support::ReadTree(folder)) names.push_back(name);
  return names;
}

constexpr char kArchive[] = "xq_pc_english_from103_to104.zip";
constexpr char kContentManifest[] = "xq_pc_english_optional_content.txt";

// An English game at 1.03 installed with the updater, its stub and the
// patch library, Debug on, on a machine whose network is a wired interface
// and a patch host on 127.0.0.1 (HTTP, FTP, the patch version server). The
// host names every piece of the updater as installed; a test publishes the
// game's patch to 1.04. A dedicated server's versions read "103" and "104".
class GamePatchProgramTest : public ::testing::Test {
 public:
  explicit GamePatchProgramTest(test_support::GameKind kind = test_support::GameKind::kNormal)
      : server_(kind == test_support::GameKind::kServerOnly),
        install_(GameOptions(kind)),
        installed_version_(server_ ? "103" : "1.03") {
    test_support::MakeGameVersions(old_game_.path(), new_game_.path(), GameOptions(kind));
    test_support::WriteTree(game_.path(), test_support::ReadTree(old_game_.path()));
    test_support::InstallUpdater(game_, kUpdaterFiles);
    install_.SetSetting("Debug", "1");
    GetFileVersionText(RAVELIN_PROGRAM, updater_version_);
    GetFileVersionText(RAVELIN_STUB, stub_version_);
    host_.WriteFile("zarnoth/xq_pc_autopatch.txt",
                    test_support::CurrentAutopatcherManifest(kUpdaterFiles));
    // The publisher offers no optional content.
    content_ = test_support::PublishOptionalContent(host_.root(), {});
  }

  // Game folders without a private build, whose version the updater reads
  // as "1.03" and "1.04".
  static test_support::GameFolderOptions GameOptions(test_support::GameKind kind) {
    test_support::GameFolderOptions options;
    options.kind = kind;
    options.private_build = "";
    return options;
  }

  // Publishes the patch for this installation's kind.
  void Publish(test_support::GamePatchOptions options = {}) {
    if (server_) options.language = "server";
    published_ =
        test_support::PublishGamePatch(old_game_.path(), new_game_.path(), host_.root(), options);
  }

  // Puts the published archive into the game folder as `name`.
  void PutArchiveInGame(const std::string& name) {
    fs::copy_file(published_.archive_path, game_.Path(name));
  }

  // Runs the game's updater in the console, its output on a terminal, and
  // returns its exit status.
  int RunUpdater(const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"./ravelin.exe", "--console"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    test_support::TerminalResult result = test_support::RunOnTerminal(arguments);
    log_ = LogLines(result.output, game_.path());
    return result.status;
  }

  // The parts of the log, in the order of a run.
  enum class Reply { kAnswered, kRefused, kNone };

  std::string LanguageWord() const { return server_ ? "server" : "english"; }

  // The window's start, with the version the game has then.
  Lines Start() const { return Start(installed_version_); }
  static Lines Start(const std::string& version) {
    return {White("Your game version is: " + version + " English"), White(""),
            Debug("Released mutex 1"), Debug("Released mutex 2")};
  }
  static Lines Connected() {
    return {Debug("InternetGetConnectedState returned true."),
            Debug("A LAN connection was detected."),
            Debug("Connection type determined?"),
            White("Pinging:  127.0.0.1"),
            Debug("Delay = <varies>"),
            Debug("Delay Returned = <varies>"),
            Debug("User's Timeout Setting = 1000"),
            Debug("Successful ping. A connection to the Internet was detected."),
            Debug("User is connected.")};
  }
  static Lines NotConnected() {
    return {Debug("InternetGetConnectedState returned false."),
            Debug("Couldn't find autodialer setting."),
            Red("A connection to the Internet was not detected."),
            Red("You can hold down SHIFT while clicking the Update button, to try and force a "
                "connection."),
            White("In this console, --force-connection does the same."),
            Debug("User is not connected.")};
  }
  // One query of the patch version server.
  static Lines VersionQuery(Reply reply) {
    Lines lines = {Debug("WSAStartup Success."), Debug("Socket Bound Success."), Debug("127.0.0.1"),
                   Debug("127.0.0.1"), Debug("Sent request to patch server.")};
    if (reply == Reply::kAnswered) {
      lines.push_back(Debug("Received version information from patch server."));
    }
    if (reply == Reply::kRefused) {
      lines.push_back(Red("Unable to reach Patch Version Server 10054"));
    }
    return lines;
  }
  // A text read from the manifests' folder over HTTP, up to the request;
  // the whole fetch.
  static Lines TextRequest(const std::string& file) {
    return {White("Connecting... 127.0.0.1"), Debug("Reading file: /zarnoth/" + file)};
  }
  static Lines TextFetch(const std::string& file) {
    return Join({TextRequest(file), {White("Downloading  " + file)}});
  }
  Lines SelfUpdate(Reply reply, const std::string& verdict) const {
    return Join({{Debug("Deleting previously cached updater info"),
                  White("Retrieving autopatcher version information")},
                 VersionQuery(reply),
                 reply == Reply::kAnswered ? Lines{} : TextFetch("xq_pc_autopatch.txt"),
                 {Debug("User's Autopatcher Version: " + updater_version_),
                  Debug("Latest Autopatcher Version Available: " + updater_version_),
                  Debug("User's Stub Version: " + stub_version_),
                  Debug("Latest Stub Version Available: " + stub_version_),
                  Debug("Verifying Patchw32.dll checksum."),
                  Debug("Opened Config File: <game>\\utils/updaterconfig.txt"),
                  Debug("Found Potential Key: Version"), Debug("Extracting Key: Version"),
                  Debug("User's Config File Version: 1"), Debug("Latest Config File Version: 1"),
                  Debug("PatchUpdateAutopatcher returned success.")},
                 verdict.empty() ? Lines{} : Lines{Debug(verdict)},
                 {Debug("PatchUpdateGame starting..."),
                  Debug("PatchUpdateGame->FindLocalPatchFile.No local patch file found.")}});
  }
  // Everything up to the game manifest's request, for a connected game.
  Lines Online(Reply reply = Reply::kAnswered) const { return Online(installed_version_, reply); }
  Lines Online(const std::string& version, Reply reply = Reply::kAnswered) const {
    return Join({Start(version), Connected(),
                 SelfUpdate(reply,
                            "PatchUpdateAutopatcher returned success.Connection Detected. "
                            "No local patch file.")});
  }
  // The game manifest's request; over HTTP when the version server does not
  // answer, up to the request.
  Lines ManifestRequest(Reply reply) const {
    Lines lines = Join({{White("Retrieving game patch information")}, VersionQuery(reply)});
    if (reply == Reply::kAnswered) {
      lines.push_back(Debug("Using Version Info from Patch Version Server"));
      return lines;
    }
    return Join({lines,
                 {Debug("No Response from Patch Version Server. Doing an HTTP get.")},
                 TextRequest("xq_pc_" + LanguageWord() + ".txt")});
  }
  Lines GameManifest(Reply reply = Reply::kAnswered) const {
    Lines lines = ManifestRequest(reply);
    if (reply != Reply::kAnswered) {
      lines.push_back(White("Downloading  xq_pc_" + LanguageWord() + ".txt"));
    }
    return lines;
  }
  Lines Versions(const std::string& latest) const { return Versions(installed_version_, latest); }
  static Lines Versions(const std::string& installed, const std::string& latest) {
    return {Debug("User's Game Version: " + installed),
            White("Latest Game Version Available: " + latest)};
  }
  // The checksum file and the versions of a game that is behind.
  Lines Behind() const {
    const std::string& archive = published_.archive_name;
    return Join({TextFetch(archive.substr(0, archive.size() - 4) + ".md5"), Versions("1.04")});
  }
  Lines HttpDownload() const {
    const std::string& archive = published_.archive_name;
    return {White("Connecting... 127.0.0.1"),
            Debug("HTTP download attempt"),
            White("Locate patch file  " + archive),
            Debug("Found patch file: " + archive),
            White("Downloading  " + archive + " " + SizeText(published_.archive_path)),
            White("Done downloading. ")};
  }
  Lines FtpDownload() const {
    const std::string& archive = published_.archive_name;
    return {White("Connecting... 127.0.0.1"),
            Debug("FTP download attempt"),
            Debug("Established connection to FTP Server: 127.0.0.1"),
            Debug("Locate patch file  " + archive),
            Debug("Found patch file: " + archive),
            White("Downloading  " + archive + " " + SizeText(published_.archive_path)),
            White("Done downloading. ")};
  }
  // The size of the file as a download tells it.
  static std::string SizeText(const std::string& path) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f KB",
                  static_cast<float>(fs::file_size(path)) / 1024000.0f * 1000);
    return text;
  }
  // The talk table of a dedicated server fetched from the patch host.
  Lines TalkTableDownload() const {
    const std::string& archive = talk_table_.archive_name;
    return Join({TextFetch("english_dialog.md5"),
                 {White("Connecting... 127.0.0.1"), Debug("HTTP download attempt"),
                  White("Locate patch file  " + archive), Debug("Found patch file: " + archive),
                  White("Downloading  " + archive + " " + SizeText(talk_table_.archive_path)),
                  White("Done downloading. "),
                  Debug("Checksum passed: " + UpperCase(talk_table_.checksum))}});
  }
  Lines ChecksumPassed() const {
    return {Debug("Checksum passed: " + UpperCase(published_.checksum))};
  }
  // The local path, from the check of the patch library on; for a game
  // patched from `archive` in its folder.
  static Lines Local(const std::string& archive) {
    return {Debug("PatchUpdateGame starting..."), White("Patching from local file: " + archive)};
  }
  // The archive unpacked and its patch file moved into the game folder.
  Lines Extraction(const std::string& archive, const std::vector<std::string>& members) const {
    Lines lines = {White("Extracting files from:  temp\\" + archive)};
    for (const std::string& member : members) lines.push_back(White("inflating:  " + member));
    lines.push_back(White("Copied file:  patch104.rtp"));
    return lines;
  }
  Lines Extraction() const { return Extraction(published_.archive_name, {"patch104.rtp"}); }
  // The first `count` files the patch library tells: the new and changed
  // ones by name, then the deleted ones.
  Lines PatchingFiles(size_t count = SIZE_MAX) const {
    const FileTree old_tree = test_support::ReadTree(old_game_.path());
    const FileTree new_tree = test_support::ReadTree(new_game_.path());
    std::vector<std::string> names;
    for (const auto& [name, contents] : new_tree) {
      auto old_file = old_tree.find(name);
      if (old_file == old_tree.end() || old_file->second != contents) names.push_back(name);
    }
    for (const auto& [name, contents] : old_tree) {
      if (!new_tree.contains(name)) names.push_back(name);
    }
    Lines lines;
    for (size_t i = 0; i < count && i < names.size(); ++i) {
      lines.push_back(White("Patching File  " + names[i]));
    }
    return lines;
  }
  // From the patch file applied to the new version's line.
  Lines Placed(const Lines& placed = {}) const {
    return Join({{White("The rtpatch file has been successfully applied"),
                  White("Copying additional files")},
                 placed,
                 {Green("Your game has been successfully patched."),
                  White(server_ ? "Your game version is:  English"
                                : "Your game version is: 1.04 English")}});
  }
  Lines Patched() const { return Join({Extraction(), PatchingFiles(), Placed()}); }
  // A connected run up to the archive downloaded by `download` and checked.
  Lines Downloaded(const Lines& download) const {
    return Join({Online(), GameManifest(), Behind(), download, ChecksumPassed()});
  }
  Lines PatchedOnline(const Lines& download) const {
    return Join({Downloaded(download), Patched()});
  }
  // A connected run patched from `archive` in the game folder.
  Lines PatchedLocally(const std::string& archive) const {
    return Join({Start(), Connected(), Local(archive), Extraction(archive, {"patch104.rtp"}),
                 PatchingFiles(), Placed()});
  }
  static Lines TalkTableUnpacked() {
    return {White("Extracting files from:  english_dialog.zip"), White("inflating:  dialog.tlk")};
  }
  // The optional-content manifest asked for, from the version server or over
  // HTTP.
  static Lines ContentCheck(Reply reply = Reply::kAnswered) {
    Lines lines = Join({{White("Checking for additional content.")}, VersionQuery(reply)});
    if (reply == Reply::kAnswered) {
      lines.push_back(Debug("Received Optional Game Content Info From Patch Server"));
      return lines;
    }
    return Join(
        {lines,
         {Debug("No Response from Patch Server. Doing an HTTP get of optional game content.")},
         TextFetch(kContentManifest)});
  }
  static Lines Success(Reply reply = Reply::kAnswered) {
    return Join({{Debug("PatchUpdateGame success."), Green("Time taken to patch game <varies>")},
                 ContentCheck(reply),
                 {White("There is no new content available for download."), Green("Done")}});
  }
  static Lines AbortedWithSupport() {
    return {Red("Get the critical rebuild."), Red("https://support.veltrik.example/xq"),
            Red("The patch has been aborted"), Debug("PatchUpdateGame failed.")};
  }

  const bool server_;
  test_support::ScopedEnvironment patch_host_name_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::TempFolder old_game_, new_game_;
  test_support::TestInstallation install_;
  const test_support::TempFolder& game_ = install_.game();
  test_support::ScopedEnvironment registry_{"RAVELIN_REGISTRY_DIR", install_.registry_folder()};
  std::optional<test_support::LanInterface> lan_{std::in_place, "198.18.0.1/15"};
  test_support::PatchHost host_;
  const std::string installed_version_;
  std::string updater_version_;
  std::string stub_version_;
  test_support::PublishedPatch published_;
  test_support::PublishedTalkTable talk_table_;
  test_support::PublishedContent content_;
  Lines log_;
};

// One run against the patch host: what is published and how the machine
// stands, and what the run must leave.
struct Case {
  const char* name;
  // Sets the publisher's options, before the patch is published.
  std::function<void(test_support::GamePatchOptions&)> options = nullptr;
  // Changes the host or the machine after publishing.
  std::function<void(GamePatchProgramTest&)> arrange = nullptr;
  // The whole log.
  std::function<Lines(const GamePatchProgramTest&)> log;
  int status;
  enum Game { kOld, kNew } game;
  // The files left in "temp".
  std::vector<std::string> temp = {};
  // Files the game folder holds besides the game's.
  std::function<FileTree(const GamePatchProgramTest&)> extra_files = nullptr;
  test_support::GameKind kind = test_support::GameKind::kNormal;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class GamePatchRunTest : public GamePatchProgramTest, public ::testing::WithParamInterface<Case> {
 public:
  GamePatchRunTest() : GamePatchProgramTest(GetParam().kind) {}
};

TEST_P(GamePatchRunTest, LogGameAndTemp) {
  const Case& c = GetParam();
  test_support::GamePatchOptions options;
  if (c.options) c.options(options);
  Publish(options);
  if (c.arrange) c.arrange(*this);

  EXPECT_EQ(RunUpdater(), c.status);

  ExpectLog(log_, c.log(*this));
  FileTree expected =
      test_support::ReadTree(c.game == Case::kNew ? new_game_.path() : old_game_.path());
  if (c.extra_files) {
    for (const auto& [name, contents] : c.extra_files(*this)) expected[name] = contents;
  }
  ExpectFiles(GameFiles(game_.path()), expected);
  EXPECT_EQ(FileNames(game_.Path("temp")), c.temp);
}

constexpr char kUpperCaseArchive[] = "XQ_PC_English_From103_To104.ZIP";
constexpr char kServerArchive[] = "xq_pc_server_from103_to104.zip";
// The talk table a dedicated server gets after its patch.
const std::string kTalkTable = test_support::TalkTable(0) + "the strings of 1.04";

// A wrong checksum text for the archive.
constexpr char kWrongChecksum[] = "0123456789abcdef0123456789abcdef\r\n";

Lines ChecksumFailed(const GamePatchProgramTest& t) {
  return {Red("Checksum failed: " + UpperCase(t.published_.checksum)),
          Red("The patch file failed to download correctly.")};
}

Lines DownloadFailed() {
  return Join({{Debug("PatchUpdateGame->FtpGetPatchFile failed.")},
               GamePatchProgramTest::AbortedWithSupport()});
}

using T = GamePatchProgramTest;
using Reply = GamePatchProgramTest::Reply;

const Case kCases[] = {
    {.name = "OverHttp",
     .log =
         [](const T& t) {
           return Join({t.PatchedOnline(t.HttpDownload()), t.Success()});
         },
     .status = 0,
     .game = Case::kNew},
    {.name = "OverFtp",
     .options = [](test_support::GamePatchOptions& o) { o.sites = {"ftp://127.0.0.1/patches"}; },
     .log =
         [](const T& t) {
           return Join({t.PatchedOnline(t.FtpDownload()), t.Success()});
         },
     .status = 0,
     .game = Case::kNew},
    {.name = "ManifestOverHttpWhenTheVersionServerIsDown",
     .arrange = [](T& t) { t.host_.StopVersionServer(); },
     .log =
         [](const T& t) {
           return Join({t.Start(), t.Connected(),
                        t.SelfUpdate(Reply::kRefused,
                                     "PatchUpdateAutopatcher returned success.Connection "
                                     "Detected. No local patch file."),
                        t.GameManifest(Reply::kRefused), t.Behind(), t.HttpDownload(),
                        t.ChecksumPassed(), t.Patched(), t.Success(Reply::kRefused)});
         },
     .status = 0,
     .game = Case::kNew},
    // The unreachable site measures the ping time-out and comes last; the
    // other two are one place, so their order does not show.
    {.name = "ThreeSitesTheFirstUnreachable",
     .options =
         [](test_support::GamePatchOptions& o) {
           o.sites = {"http://10.9.9.9/patches", "http://127.0.0.1/patches", "127.0.0.1/patches"};
         },
     .log =
         [](const T& t) {
           return Join(
               {t.Online(),
                t.GameManifest(),
                t.Behind(),
                {White("Determining the closest server to use."), White("Pinging:  10.9.9.9"),
                 Debug("Delay = 1000"), White("Pinging:  127.0.0.1"), Debug("Delay = <varies>"),
                 White("Pinging:  127.0.0.1"), Debug("Delay = <varies>")},
                t.HttpDownload(),
                t.ChecksumPassed(),
                t.Patched(),
                t.Success()});
         },
     .status = 0,
     .game = Case::kNew},
    {.name = "UpToDate",
     .options = [](test_support::GamePatchOptions& o) { o.new_version = "1.03"; },
     .log =
         [](const T& t) {
           return Join({t.Online(),
                        t.GameManifest(),
                        t.Versions("1.03"),
                        {Green("You are up to date.  No patch file required.")},
                        t.Success()});
         },
     .status = 0,
     .game = Case::kOld},
    {.name = "NoConnection",
     .arrange = [](T& t) { t.lan_.reset(); },
     .log =
         [](const T& t) {
           return Join({t.Start(),
                        t.NotConnected(),
                        {Debug("Unable to detect user's autodialer setting.")},
                        t.SelfUpdate(Reply::kAnswered, ""),
                        {Debug("PatchUpdateGameUser Not Connected."),
                         Red("A connection to the Internet was not detected.")},
                        t.AbortedWithSupport()});
         },
     .status = 1,
     .game = Case::kOld},
    {.name = "ManifestMissing",
     .arrange = [](T& t) { fs::remove(t.published_.manifest_path); },
     .log =
         [](const T& t) {
           return Join({t.Online(),
                        t.ManifestRequest(Reply::kNone),
                        {Red("Can not find patch file: /zarnoth/xq_pc_english.txt"),
                         Debug("PatchUpdateGame->HttpGetLatestGameInfo failed.Connected.")},
                        t.AbortedWithSupport()});
         },
     .status = 1,
     .game = Case::kOld},
    // The download is tried twice and deleted each time.
    {.name = "ChecksumMismatch",
     .arrange =
         [](T& t) { test_support::WriteWholeFile(t.published_.checksum_path, kWrongChecksum); },
     .log =
         [](const T& t) {
           return Join({t.Online(), t.GameManifest(), t.Behind(), t.HttpDownload(),
                        ChecksumFailed(t), t.HttpDownload(), ChecksumFailed(t), DownloadFailed()});
         },
     .status = 1,
     .game = Case::kOld},
    {.name = "ArchiveMissing",
     .arrange = [](T& t) { fs::remove(t.published_.archive_path); },
     .log =
         [](const T& t) {
           return Join({t.Online(),
                        t.GameManifest(),
                        t.Behind(),
                        {White("Connecting... 127.0.0.1"), Debug("HTTP download attempt"),
                         White(std::string("Locate patch file  ") + kArchive),
                         Red(std::string("Can not find patch file: ") + kArchive)},
                        DownloadFailed()});
         },
     .status = 1,
     .game = Case::kOld},
    // The archive's bytes are what the publisher's checksum names, but no
    // ZIP archive: it stays in "temp" for the user to look at.
    {.name = "DamagedArchive",
     .arrange =
         [](T& t) {
           test_support::WriteWholeFile(t.published_.archive_path, "not a ZIP archive");
           t.published_.checksum = Md5Of(t.published_.archive_path);
           test_support::WriteWholeFile(t.published_.checksum_path, t.published_.checksum);
         },
     .log =
         [](const T& t) {
           return Join({t.Downloaded(t.HttpDownload()),
                        {White(std::string("Extracting files from:  temp\\") + kArchive),
                         Red(std::string("Unable to read zip file: temp\\") + kArchive),
                         Red("The file may be corrupted. You may want to try deleting this file "
                             "and then attempt to update your game again."),
                         Red("The patch has been aborted"), Red("9"), Red("Unzip return code: 9"),
                         Debug("PatchUpdateGame failed.")}});
         },
     .status = 1,
     .game = Case::kOld,
     .temp = {kArchive}},
    // The patch library stops at the damage and leaves the game as it was;
    // the patch file stays in the game folder.
    {.name = "DamagedPatchFile",
     .options =
         [](test_support::GamePatchOptions& o) {
           o.edit_patch_file = [](std::string& bytes) {
             for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x55;
           };
         },
     .log =
         [](const T& t) {
           return Join({t.Downloaded(t.HttpDownload()),
                        t.Extraction(),
                        t.PatchingFiles(5),
                        {Red("Invalid Patch File"),
                         Red("The patch file may be corrupted. You may need to obtain a new copy "
                             "of the patch file."),
                         Debug("UpdateGame->ApplyPatch failed.")},
                        t.AbortedWithSupport()});
         },
     .status = 1,
     .game = Case::kOld,
     .temp = {kArchive},
     .extra_files =
         [](const T& t) {
           return FileTree{{"patch104.rtp", MemberOf(t.published_.archive_path, "patch104.rtp")}};
         }},
    // A member named like the game's "data" folder cannot be copied over
    // it; the patch file has been applied by then.
    {.name = "AMemberThatCannotBePlaced",
     .options =
         [](test_support::GamePatchOptions& o) {
           o.extra_members = {{"data", "a file"}};
         },
     .log =
         [](const T& t) {
           return Join({t.Downloaded(t.HttpDownload()),
                        t.Extraction(kArchive, {"patch104.rtp", "data"}),
                        t.PatchingFiles(),
                        {White("The rtpatch file has been successfully applied"),
                         White("Copying additional files"), Red("Could not copy the file: data"),
                         White("Could not copy the file: data The file may be in use."),
                         Debug("PostUnzipCopyPatchFiles failed.")},
                        t.AbortedWithSupport()});
         },
     .status = 1,
     .game = Case::kNew,
     .temp = {kArchive}},
    // Two archives for the installed version: the greater name wins; one
    // for another version is no candidate. The archives stay in the folder.
    {.name = "FromAnArchiveInTheGameFolder",
     .arrange =
         [](T& t) {
           t.PutArchiveInGame(kArchive);
           t.game_.WriteFile("xq_pc_english_from103_to1035.zip", "not this one");
           t.game_.WriteFile("xq_pc_english_from102_to104.zip", "nor this one");
         },
     .log =
         [](const T& t) {
           return Join({t.PatchedLocally(kArchive), t.Success()});
         },
     .status = 0,
     .game = Case::kNew,
     .extra_files =
         [](const T& t) {
           return FileTree{{kArchive, test_support::ReadWholeFile(t.published_.archive_path)},
                           {"xq_pc_english_from103_to1035.zip", "not this one"},
                           {"xq_pc_english_from102_to104.zip", "nor this one"}};
         }},
    {.name = "FromAnArchiveNamedInOtherLetterCase",
     .arrange = [](T& t) { t.PutArchiveInGame(kUpperCaseArchive); },
     .log =
         [](const T& t) {
           return Join({t.PatchedLocally(kUpperCaseArchive), t.Success()});
         },
     .status = 0,
     .game = Case::kNew,
     .extra_files =
         [](const T& t) {
           return FileTree{
               {kUpperCaseArchive, test_support::ReadWholeFile(t.published_.archive_path)}};
         }},
    {.name = "AnArchiveForAnotherVersionIsPassedOver",
     .arrange = [](T& t) { t.PutArchiveInGame("xq_pc_english_from102_to104.zip"); },
     .log =
         [](const T& t) {
           return Join({t.PatchedOnline(t.HttpDownload()), t.Success()});
         },
     .status = 0,
     .game = Case::kNew,
     .extra_files =
         [](const T& t) {
           return FileTree{{"xq_pc_english_from102_to104.zip",
                            test_support::ReadWholeFile(t.published_.archive_path)}};
         }},
    // The library cannot be fetched without a connection.
    {.name = "ALocalArchiveWithoutTheLibraryOffline",
     .arrange =
         [](T& t) {
           t.PutArchiveInGame(kArchive);
           fs::remove(t.game_.Path("Patchw32.dll"));
           t.lan_.reset();
         },
     .log =
         [](const T& t) {
           return Join({t.Start(),
                        t.NotConnected(),
                        t.Local(kArchive),
                        {White("Could not find Patchw32.dll file."),
                         Debug("Abort due to missing DLL and no Internet Connection."),
                         Red("The patch has been aborted"), Debug("PatchUpdateGame failed.")}});
         },
     .status = 1,
     .game = Case::kOld,
     .temp = {kArchive},
     .extra_files =
         [](const T& t) {
           return FileTree{{kArchive, test_support::ReadWholeFile(t.published_.archive_path)}};
         }},
    // After its patch a dedicated server fetches its language's talk table
    // and unpacks it into the game folder, where the archive stays.
    {.name = "ADedicatedServerFetchesItsTalkTable",
     .arrange =
         [](T& t) {
           t.talk_table_ = test_support::PublishTalkTable(t.host_.root(), "English",
                                                          {{"dialog.tlk", kTalkTable}});
         },
     .log =
         [](const T& t) {
           return Join({t.PatchedOnline(t.HttpDownload()), t.TalkTableDownload(),
                        t.TalkTableUnpacked(), t.Success()});
         },
     .status = 0,
     .game = Case::kNew,
     .extra_files =
         [](const T& t) {
           return FileTree{
               {"english_dialog.zip", test_support::ReadWholeFile(t.talk_table_.archive_path)},
               {"dialog.tlk", kTalkTable}};
         },
     .kind = test_support::GameKind::kServerOnly},
    // From a local archive the talk table is taken from the game folder,
    // without the network.
    {.name = "ADedicatedServerPatchedLocallyUnpacksItsTalkTable",
     .arrange =
         [](T& t) {
           t.PutArchiveInGame(kServerArchive);
           test_support::WriteZipArchive(t.game_.Path("english_dialog.zip"),
                                         {{"dialog.tlk", kTalkTable}});
         },
     .log =
         [](const T& t) {
           return Join({t.PatchedLocally(kServerArchive), t.TalkTableUnpacked(), t.Success()});
         },
     .status = 0,
     .game = Case::kNew,
     .extra_files =
         [](const T& t) {
           return FileTree{{kServerArchive, test_support::ReadWholeFile(t.published_.archive_path)},
                           {"english_dialog.zip", t.game_.ReadFile("english_dialog.zip")},
                           {"dialog.tlk", kTalkTable}};
         },
     .kind = test_support::GameKind::kServerOnly},
    // Without its talk table the server is patched all the same.
    {.name = "ADedicatedServerPatchedLocallyWithoutItsTalkTable",
     .arrange = [](T& t) { t.PutArchiveInGame(kServerArchive); },
     .log =
         [](const T& t) {
           return Join({t.PatchedLocally(kServerArchive),
                        {White("Extracting files from:  english_dialog.zip"),
                         Red("Unable to read zip file: english_dialog.zip"), Red("9"),
                         Red("Unzip talk table return code: 9")},
                        t.Success()});
         },
     .status = 0,
     .game = Case::kNew,
     .extra_files =
         [](const T& t) {
           return FileTree{
               {kServerArchive, test_support::ReadWholeFile(t.published_.archive_path)}};
         },
     .kind = test_support::GameKind::kServerOnly},
};

TEST_F(GamePatchProgramTest, ASecondRunFindsTheGameUpToDate) {
  Publish();
  ASSERT_EQ(RunUpdater(), 0);
  ExpectFiles(GameFiles(game_.path()), test_support::ReadTree(new_game_.path()));

  EXPECT_EQ(RunUpdater(), 0);

  ExpectLog(log_, Join({Online("1.04"),
                        GameManifest(),
                        Versions("1.04", "1.04"),
                        {Green("You are up to date.  No patch file required.")},
                        Success()}));
  ExpectFiles(GameFiles(game_.path()), test_support::ReadTree(new_game_.path()));
  EXPECT_EQ(FileNames(game_.Path("temp")), std::vector<std::string>{});
}

// Optional content beside a game that is up to date: the packages of the
// publisher's manifest, what the player has of them and has declined, and
// what a run with --accept-content leaves. The desktop's opener is a script
// that notes what it is asked to open.
class OptionalContentProgramTest : public GamePatchProgramTest {
 protected:
  OptionalContentProgramTest() {
    test_support::GamePatchOptions options;
    options.new_version = "1.03";
    Publish(options);
    test_support::WriteWholeFile(opener_.Path("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                                               opener_.Path("opened") + "'\n");
    fs::permissions(opener_.Path("xdg-open"), fs::perms::owner_all);
  }

  static test_support::ContentPackage Package(const std::string& key_file, const std::string& name,
                                              std::vector<test_support::ArchiveMember> members) {
    return {.key_file = key_file,
            .name = name,
            .url = "http://127.0.0.1/packages/" + name,
            .size = "2 MB",
            .time = "5 minutes",
            .members = std::move(members),
            .md5 = ""};
  }

  void PublishContent(const std::vector<test_support::ContentPackage>& packages) {
    packages_ = packages;
    content_ = test_support::PublishOptionalContent(host_.root(), packages);
  }

  std::string DeclinedKey() const { return install_.settings_key() + "\\OptionalFiles"; }

  // The run up to the check for optional content.
  Lines UpToDate() const {
    return Join({Online(),
                 GameManifest(),
                 Versions("1.03"),
                 {Green("You are up to date.  No patch file required."),
                  Debug("PatchUpdateGame success."), Green("Time taken to patch game <varies>")},
                 ContentCheck()});
  }
  // The offer of package `i` and the console's answer.
  Lines Offer(size_t i, bool accepted) const {
    const test_support::ContentPackage& package = packages_[i];
    return {White(package.name),
            White(package.url),
            White("== Ravelin =="),
            White("The new package \"" + package.name + "\" is now available for download."),
            White("File Size: " + package.size),
            White("Estimated time to download at 56K: " + package.time),
            White("Go To Web Page: " + package.url),
            White(accepted ? "-> Get It Now (--accept-content)"
                           : "-> No Thanks (no terminal; --accept-content answers Get It Now)")};
  }
  // Package `i` fetched and checked, up to its extraction.
  Lines Download(size_t i) const {
    const std::string stem = packages_[i].key_file.substr(0, packages_[i].key_file.size() - 4);
    const test_support::PublishedPackage& published = content_.packages[i];
    return Join(
        {TextFetch(stem + ".md5"),
         {White("Connecting... 127.0.0.1"), Debug("HTTP download attempt"),
          White("Locate patch file  " + stem + ".zip"), Debug("Found patch file: " + stem + ".zip"),
          White("Downloading  " + stem + ".zip " + SizeText(published.archive_path)),
          White("Done downloading. "), Debug("Checksum passed: " + UpperCase(published.checksum)),
          White("Extracting files from:  " + stem + ".zip")}});
  }
  Lines Inflated(size_t i) const {
    Lines lines;
    for (const test_support::ArchiveMember& member : packages_[i].members) {
      lines.push_back(White("inflating:  " + member.name));
    }
    return lines;
  }
  Lines Installed(size_t i) const {
    return {Green("The new package \"" + packages_[i].name + "\" has been installed.")};
  }
  static Lines Done() { return {Green("Done")}; }

  // The game's files: the old game's and `files`.
  void ExpectGame(const FileTree& files) const {
    FileTree expected = test_support::ReadTree(old_game_.path());
    for (const auto& [name, contents] : files) expected[name] = contents;
    ExpectFiles(GameFiles(game_.path()), expected);
  }

  // What the desktop's opener was asked to open, once it has been.
  std::string Opened() const {
    const std::string path = opener_.Path("opened");
    EXPECT_TRUE(
        test_support::WaitUntil([&] { return fs::exists(path); }, std::chrono::seconds(30)));
    return fs::exists(path) ? test_support::ReadWholeFile(path) : "";
  }

  test_support::TempFolder opener_;
  test_support::ScopedEnvironment path_{
      "PATH", opener_.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
  std::vector<test_support::ContentPackage> packages_;
};

const test_support::ArchiveMember kModule{"modules/mymodule.mod", "the module"};
const test_support::ArchiveMember kTheme{"music/theme.bmu", "the music"};
const test_support::ArchiveMember kReadme{"docs/Readme.TXT", "read me"};

// Two packages installed already, one declined earlier with the box
// ticked, and one with the ending "xyz", which goes into the game folder
// itself, offered and accepted: it is unpacked with its folders.
TEST_F(OptionalContentProgramTest, OnlyTheNewPackageIsOfferedAndInstalled) {
  PublishContent({Package("mymodule.mod", "My Module", {kModule}),
                  Package("theme.bmu", "The Theme", {kTheme}),
                  Package("Readme.TXT", "The Readme", {kReadme}),
                  Package("extra.xyz", "Extras",
                          {{"extra.xyz", "the key file"},
                           {"extras/maps/one.are", "a map"},
                           {"modules/extra.hak", "a hak"}})});
  game_.WriteFile("modules/mymodule.mod", "the module");
  game_.WriteFile("music/theme.bmu", "the music");
  const std::string readme_md5 = content_.packages[2].key_md5;
  install_.SetValue(DeclinedKey(), "Readme.TXT", UpperCase(readme_md5));

  EXPECT_EQ(RunUpdater({"--accept-content"}), 0);

  ExpectLog(log_,
            Join({UpToDate(), Offer(3, true), Download(3), Inflated(3), Installed(3), Done()}));
  ExpectGame({{"modules/mymodule.mod", "the module"},
              {"music/theme.bmu", "the music"},
              {"extra.xyz", "the key file"},
              {"extras/maps/one.are", "a map"},
              {"modules/extra.hak", "a hak"}});
  EXPECT_EQ(FileNames(game_.Path("temp")), std::vector<std::string>{"extra.zip"});
  EXPECT_EQ(install_.Value(DeclinedKey(), "Readme.TXT"), UpperCase(readme_md5));
  EXPECT_FALSE(fs::exists(opener_.Path("opened")));

  // Installed now: the next run offers nothing.
  EXPECT_EQ(RunUpdater({"--accept-content"}), 0);
  ExpectLog(log_,
            Join({UpToDate(), {White("There is no new content available for download.")}, Done()}));
}

// A package declined with the box ticked is offered again once the manifest
// names another MD5; a document goes into "docs" and is opened instead of
// the green line. Declining without the box leaves the record alone.
TEST_F(OptionalContentProgramTest, ADeclinedPackageWithANewChecksumIsOfferedAgain) {
  PublishContent({Package("Readme.TXT", "The Readme", {kReadme})});
  install_.SetValue(DeclinedKey(), "Readme.TXT", "0123456789abcdef0123456789abcdef");

  EXPECT_EQ(RunUpdater(), 0);
  ExpectLog(log_, Join({UpToDate(), Offer(0, false), Done()}));
  ExpectGame({});
  EXPECT_EQ(install_.Value(DeclinedKey(), "Readme.TXT"), "0123456789abcdef0123456789abcdef");

  EXPECT_EQ(RunUpdater({"--accept-content"}), 0);
  ExpectLog(log_, Join({UpToDate(), Offer(0, true), Download(0), Inflated(0), Done()}));
  ExpectGame({{"docs/Readme.TXT", "read me"}});
  EXPECT_EQ(Opened(), fs::canonical(game_.Path("docs/Readme.TXT")).string() + "\n");
}

// Without the first package's checksum file the run stops there: the
// packages after it are not offered.
TEST_F(OptionalContentProgramTest, AMissingChecksumFileEndsTheOffers) {
  PublishContent({Package("first.mod", "First", {{"modules/first.mod", "1"}}),
                  Package("second.mod", "Second", {{"modules/second.mod", "2"}})});
  fs::remove(content_.packages[0].checksum_path);

  EXPECT_EQ(RunUpdater({"--accept-content"}), 0);

  ExpectLog(log_, Join({UpToDate(),
                        Offer(0, true),
                        TextRequest("first.md5"),
                        {Red("Can not find patch file: /zarnoth/first.md5")},
                        Done()}));
  ExpectGame({});
  EXPECT_EQ(FileNames(game_.Path("temp")), std::vector<std::string>{});
}

// An archive whose members would leave the game folder: a "../" name and a
// symbolic link are refused, what stays inside is unpacked, and the package
// is not told as installed.
TEST_F(OptionalContentProgramTest, AHostileArchiveWritesNothingOutsideTheGame) {
  const std::string outside = fs::path(game_.path()).parent_path() / "outside.txt";
  PublishContent({Package("hostile.mod", "Hostile",
                          {{"modules/hostile.mod", "the module"},
                           {"../outside.txt", "escaped"},
                           {"modules/link", outside, false, /*symbolic_link=*/true}})});

  EXPECT_EQ(RunUpdater({"--accept-content"}), 0);

  ExpectLog(log_, Join({UpToDate(),
                        Offer(0, true),
                        Download(0),
                        {White("inflating:  modules/hostile.mod"),
                         Red("Refused archive member outside the folder: ../outside.txt"),
                         Red("Refused symbolic link in the archive: modules/link"),
                         Red("Unable to read zip file: hostile.zip"), Red("1"),
                         Red("Unzip optional game content return code: 1")},
                        Done()}));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_.Path("modules/link"))));
  ExpectGame({{"modules/hostile.mod", "the module"}});
}

// A key file whose name leads out of the game folder, or whose folder is a
// link that leads out, is refused and never offered.
TEST_F(OptionalContentProgramTest, AKeyFileOutsideTheGameIsRefused) {
  test_support::TempFolder elsewhere;
  fs::create_directory_symlink(elsewhere.path(), game_.Path("hak"));
  test_support::ContentPackage escape = Package("..\\escape.txt", "Escape", {});
  escape.md5 = "0123456789abcdef0123456789abcdef";
  PublishContent({escape, Package("linked.hak", "Linked", {{"hak/linked.hak", "h"}})});

  EXPECT_EQ(RunUpdater({"--accept-content"}), 0);

  ExpectLog(log_, Join({UpToDate(),
                        {Red("Refused an optional package whose file would lie outside the game "
                             "folder: ..\\escape.txt"),
                         Red("Refused an optional package whose file would lie outside the game "
                             "folder: linked.hak"),
                         White("There is no new content available for download.")},
                        Done()}));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

INSTANTIATE_TEST_SUITE_P(Runs, GamePatchRunTest, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace ravelin
