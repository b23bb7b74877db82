/*
 * Drives PatchUpdateAutopatcher and its helpers against a real game folder on disk, while the
 * patch host exists only as data in memory. SelfUpdateRig replaces the manifest, download and
 * expansion steps by lambdas that record what they were asked and answer from what the test has
 * set; reading versions, verifying the installed library and moving files into place are left to
 * the production code. A test therefore fills in the manifest, the host's files and any failures
 * first, then calls Run, then compares the recorded requests, the folder and the log. A restart
 * shows up as a request to FailingStarter, whose refusal lets the call return so that the test can
 * look at the result.
 */
#include "selfupdate/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/message_ids.h"
#include "tests/support/fake_clock.h"
#include "tests/support/installation.h"
#include "tests/support/pe_writer.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using LogEntry = test_support::RecordingUserInterface::LogEntry;
using Box = test_support::RecordingUserInterface::Box;

using test_support::Line;
// A debug line as it shows while Debug is on.
LogEntry DebugLine(const std::string& text) { return Line(text, kYellow); }

// What a program start asked for.
struct StartRequest {
  StartMode mode;
  std::string program;
  // The first argument is the program's own path, because RestartThroughStub passes the stub's
  // path again ahead of the switch word.
  std::vector<std::string> arguments;
  // Lets whole lists of requests be compared in one expectation, order included.
  bool operator==(const StartRequest&) const = default;
};

// Starts nothing: notes each request and answers that the program could not
// be started, as a start in place of the process answers when it fails.
class FailingStarter : public ProgramStarter {
 public:
  // The last parameter has no name because it is not recorded; RestartThroughStub passes an empty
  // text there.
  Status Start(StartMode mode, const std::string& program,
               const std::vector<std::string>& arguments, std::string_view) override {
    requests.push_back({mode, program, arguments});
    // The error sends RestartThroughStub on to its "Couldn't run" line and back to the caller.
    // With a success here it would write the same line, since it takes any return from the start
    // as a failure.
    return Status::Error(StatusCode::kNotFound, program + ": not started");
  }
  std::vector<StartRequest> requests;
};

// A download as the steps were asked for it.
struct DownloadRequest {
  std::string remote;
  // Kept as the updater spelt it, with a backslash as in "temp\kestrel.ex_"; only the write to
  // disk goes through HostLocal.
  std::string local;
  std::vector<std::string> sites;
  // Empty when the updater asked for a download without a checksum, as it does for the beta key
  // file.
  std::string checksum;
  bool operator==(const DownloadRequest&) const = default;
  // googletest finds this function through the argument's type and uses it to print a failed
  // comparison. Sites appear by number only, so a difference in the addresses themselves has to be
  // looked up in the test.
  friend void PrintTo(const DownloadRequest& request, std::ostream* out) {
    *out << "{" << request.remote << ", " << request.local << ", " << request.sites.size()
         << " sites, \"" << request.checksum << "\"}";
  }
};

// Builds the bytes of a program that carries a version. The four numbers read back as a text with
// one dot: {1, 0, 1, 0} is "1.01" and {0, 9, 0, 0} is "0.90", as the expected log lines below
// show. The file and product versions are given the same numbers, so a test does not depend on
// which of the two is read.
std::string VersionedExecutable(std::array<uint16_t, 4> version) {
  VersionInfoContents contents;
  contents.file_version = contents.product_version = version;
  // US English with the Unicode code page, 1200 in decimal. The contents hold no string table, so
  // the version stands in the fixed part alone.
  contents.translations = {{0x0409, 0x04B0}};
  return test_support::MakeVersionedExecutable(contents);
}

// These need only the right form, 32 hexadecimal digits, to pass IsWholeChecksum: the rig's
// download does not compare them with the bytes it gives. Four different values show which
// checksum went with which download. Used as patch_library_checksum, one is compared with the
// installed library by the production code, and is meant to differ from it.
constexpr char kSum1[] = "0123456789abcdef0123456789abcdef";
constexpr char kSum2[] = "11111111111111111111111111111111";
constexpr char kSum3[] = "22222222222222222222222222222222";
constexpr char kSum4[] = "33333333333333333333333333333333";

// An installed updater whose self-update reaches a patch host of the test's
// making: the manifest it gets and the files its downloads give are set by
// the test, and an expansion copies the download into place (and deletes
// it), as a good expansion of a good download does. The game folder holds
// the stub at version 1.00, "temp" and "utils".
class SelfUpdateRig {
 public:
  // The step lambdas below capture this rig by its address, so it has to stay where it was built;
  // tests make one as a local variable or as a fixture's member and do not move it.
  explicit SelfUpdateRig(test_support::GameKind kind = test_support::GameKind::kNormal)
      : install(test_support::GameFolderOptions{.kind = kind}) {
    install.Attach(context);
    // With Debug on, the debug lines reach the recorded log too, and tests can follow the run step
    // by step through them.
    context.flags.Debug = true;
    game().MakeFolder("temp");
    game().MakeFolder("utils");
    // A stub with a version keeps the stub step quiet in tests about other pieces. StubIsOlder
    // counts a missing stub as older even than an empty manifest version, so without this file
    // each run would begin by trying to fetch one.
    game().WriteFile("utils/kestrel.exe", VersionedExecutable({1, 0, 0, 0}));

    // The hook runs before the answer is chosen, so a test can raise the abort flag both for a
    // manifest that arrives and for one that does not.
    steps.GetAutopatcherInfo = [this](AppContext&, std::string_view language,
                                      AutopatcherInfo& out) {
      manifest_languages.push_back(std::string(language));
      if (on_manifest) on_manifest();
      if (!manifest) return false;
      out = *manifest;
      return true;
    };
    // A request is noted before the file is looked up, so failed downloads are in the list as
    // well. The abort flag is not looked at here: a hook that raises it still gets its file, and
    // it is the updater's next check that must stop the run.
    steps.Download = [this](AppContext&, std::string_view remote, std::string_view local,
                            const std::vector<std::string>& sites, std::string_view checksum) {
      downloads.push_back({std::string(remote), std::string(local), sites, std::string(checksum)});
      if (on_download) on_download(std::string(remote));
      auto file = host_files.find(std::string(remote));
      if (file == host_files.end()) return false;
      game().WriteFile(HostLocal(local), file->second);
      return true;
    };
    // Copies the bytes unchanged, so what a test puts into host_files is exactly what should later
    // be found in place. Tests of the version check can thus serve a ready-made program as the
    // "compressed" file.
    steps.Expand = [this](AppContext&, const std::string& source, const std::string& destination) {
      expansions.push_back({source, destination});
      // The key is the source as the updater passes it, "temp\ravelin.ne_" with its backslash; the
      // same path with "/" would not match. A failure returns before any file is touched, so the
      // download stays in "temp".
      auto failure = expansion_failures.find(source);
      if (failure != expansion_failures.end()) return failure->second;
      std::string bytes = game().ReadFile(HostLocal(source));
      std::filesystem::remove(game().Path(HostLocal(source)));
      std::string target = destination;
      // The library's destination begins with the full install folder, while the stub's and
      // updater's are relative. Cutting the folder off leaves "/Patchw32.dll", and HostLocal then
      // drops the slash, so all three are written beneath the game folder.
      if (target.starts_with(install.folder())) target = target.substr(install.folder().size());
      game().WriteFile(HostLocal(target), bytes);
      // The updater tests this result only for being 0 or more, so even an empty file counts as
      // expanded.
      return static_cast<int64_t>(bytes.size());
    };
  }

  // A patch host with a newer stub, updater, library and configuration
  // file, whose updater does not expand, so that a run goes on past it; the
  // installed library is not the newest.
  void OfferEveryPiece() {
    // The checksum of these bytes is not the one named below, which is what makes the library step
    // fetch a new one; that step compares no versions.
    game().WriteFile("Patchw32.dll", "old library");
    AutopatcherInfo info;
    info.latest_autopatcher_version = "1.01";
    info.latest_stub_version = "1.01";
    info.updater_archive_checksum = kSum1;
    info.stub_archive_checksum = kSum2;
    info.patch_library_checksum = kSum3;
    info.patch_library_archive_checksum = kSum4;
    info.config_version = "5";
    manifest = info;
    // The stub has to be a real versioned program, because TakeNewStub reads its version before
    // taking it. The updater and the library can be plain words: the first is not expanded, and
    // the second is put in place without a look at its version.
    host_files = {{"kestrel.ex_", VersionedExecutable({1, 0, 1, 0})},
                  {"ravelin.ne_", "updater"},
                  {"patchw32.dl_", "library"},
                  {"xq_pc_english_config5.txt", "Version = 5\n"}};
    // Any negative result would do. An updater that expanded would end the run, by a restart or by
    // a refusal, and the library and configuration steps would not be reached.
    expansion_failures["temp\\ravelin.ne_"] = -4;
  }

  const test_support::TempFolder& game() const { return install.game(); }

  // A path as the updater names it, relative to the game folder, with "/".
  static std::string HostLocal(std::string_view path) {
    std::string local(path);
    for (char& c : local)
      if (c == '\\') c = '/';
    while (local.starts_with("/")) local.erase(0, 1);
    return local;
  }

  // The slash is needed because PatchUpdateAutopatcher appends file names directly to the folder.
  // The steps are handed over at the time of the call, so a test may replace one of them
  // beforehand, or change the manifest between two runs.
  bool Run() { return PatchUpdateAutopatcher(context, install.folder() + "/", steps); }

  // In the order of the requests, with failed downloads included.
  std::vector<std::string> DownloadedNames() const {
    std::vector<std::string> names;
    for (const DownloadRequest& request : downloads) names.push_back(request.remote);
    return names;
  }

  // The lines from the first whose text starts with `text` on.
  std::vector<LogEntry> LinesFrom(const std::string& text) const {
    // Stops at the first match and takes everything after it, so a comparison also catches
    // unexpected lines at the end of the log.
    for (size_t i = 0; i < ui.log.size(); ++i)
      if (ui.log[i].text.starts_with(text)) return {ui.log.begin() + i, ui.log.end()};
    // No match gives an empty list, which differs from the non-empty lists the tests expect, so a
    // missing first line fails the test.
    return {};
  }

  // Stands first because members are built in the order of their declaration: the variable is set
  // before anything else in the rig exists and is put back after all the rest is gone. It points
  // the updater's site addresses at this machine.
  test_support::ScopedEnvironment patch_host{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::TestInstallation install;
  test_support::RecordingUserInterface ui;
  test_support::FakeClock clock;
  FailingStarter starter;
  // Uses install, ui and clock, so it must be declared after them; the context in turn needs the
  // finished services.
  AppServices services = install.Services(ui, clock);
  // The comma expression first puts the failing starter into the services and then yields them for
  // building the context. In this order the context is never built from services that lack the
  // test's starter.
  AppContext context{(services.starter = &starter, services)};

  SelfUpdateSteps steps;
  // The manifest; none: it cannot be had.
  std::optional<AutopatcherInfo> manifest;
  // The files of the patch host by remote name; a download of any other
  // name fails.
  std::map<std::string, std::string> host_files;
  // Expansions that fail, by source path, with their result.
  std::map<std::string, int64_t> expansion_failures;
  // Both hooks may stay empty. They run in the middle of a step, after its request was noted,
  // which is the moment a user's Cancel would come.
  std::function<void()> on_manifest;
  std::function<void(const std::string& remote)> on_download;

  std::vector<std::string> manifest_languages;
  std::vector<DownloadRequest> downloads;
  // Source and destination as the updater passed them, before either is turned into a local path.
  std::vector<std::pair<std::string, std::string>> expansions;
};

// For tests that need one rig. The tests with a table of cases build a new rig for each case
// instead, so that files, recordings and the abort flag of one case cannot influence the next.
class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateRig rig_;
  // The references are bound to parts of rig_, so rig_ has to stay declared above them.
  test_support::RecordingUserInterface& ui_ = rig_.ui;
  AppContext& context_ = rig_.context;
  const test_support::TempFolder& game_ = rig_.game();
};

// One run through all pieces, with the updater itself current: the stub goes from 1.00 to 1.01,
// "100" against "100" leaves the updater alone, the library's checksum differs, and configuration
// "1.1" sorts before "1.2".
TEST_F(SelfUpdateTest, ReplacesTheStubTheLibraryAndTheConfigurationFile) {
  game_.WriteFile("Patchw32.dll", "old library");
  // The version is found although the key is "ConfigVersion": a line has only to contain "Version"
  // and an equals sign.
  game_.WriteFile("utils/updaterconfig.txt", "[Links]\nConfigVersion = 1.1\n");
  AutopatcherInfo info;
  info.latest_autopatcher_version = "1.00";
  info.latest_stub_version = "1.01";
  info.stub_archive_checksum = kSum1;
  // The library has two checksums. This one belongs to the download and is passed on with it; the
  // next is for the expanded library and is compared with the file already installed.
  info.patch_library_archive_checksum = kSum2;
  info.patch_library_checksum = kSum3;
  info.config_version = "1.2";
  info.config_checksum = kSum4;
  rig_.manifest = info;
  const std::string new_stub = VersionedExecutable({1, 0, 1, 0});
  rig_.host_files = {{"kestrel.ex_", new_stub},
                     {"patchw32.dl_", "new library"},
                     {"xq_pc_english_config12.txt", "Version = 1.2\n"}};

  EXPECT_TRUE(rig_.Run());

  const std::string site = "http://127.0.0.1/zarnoth";
  EXPECT_EQ(rig_.manifest_languages, std::vector<std::string>{"english"});
  // The order is part of the expectation: stub, library, configuration. Each is asked of the web
  // site only and lands in "temp".
  EXPECT_EQ(rig_.downloads,
            (std::vector<DownloadRequest>{
                {"kestrel.ex_", "temp\\kestrel.ex_", {site}, kSum1},
                {"patchw32.dl_", "temp\\patchw32.dl_", {site}, kSum2},
                {"xq_pc_english_config12.txt", "temp\\xq_pc_english_config12.txt", {site}, kSum4},
            }));
  const std::string folder = rig_.install.folder() + "/";
  // The stub is expanded beside the installed one and renamed over it after its version was
  // checked, while the library is expanded straight onto its final path. The configuration file is
  // not compressed and so does not appear here.
  EXPECT_EQ(rig_.expansions, (std::vector<std::pair<std::string, std::string>>{
                                 {"temp\\kestrel.ex_", "utils\\kestrel.new"},
                                 {"temp\\patchw32.dl_", folder + "Patchw32.dll"},
                             }));
  EXPECT_EQ(game_.ReadFile("utils/kestrel.exe"), new_stub);
  // The rename consumed the expanded file.
  EXPECT_FALSE(game_.Exists("utils/kestrel.new"));
  struct stat info_of_stub;
  // The execute bit is set on "utils/kestrel.new" before the rename and travels with the file, so
  // the stub in its final place is never without it.
  ASSERT_EQ(stat(game_.Path("utils/kestrel.exe").c_str(), &info_of_stub), 0);
  EXPECT_NE(info_of_stub.st_mode & S_IXUSR, 0u) << "the stub must be startable";
  EXPECT_EQ(game_.ReadFile("Patchw32.dll"), "new library");
  EXPECT_EQ(game_.ReadFile("utils/updaterconfig.txt"), "Version = 1.2\n");
  // ReplaceConfigFile deletes the download once it has been copied; the rig's own expansion has
  // nothing to do with this file.
  EXPECT_FALSE(game_.Exists("temp/xq_pc_english_config12.txt"));
  EXPECT_FALSE(game_.Exists("ravelin.new"));
  EXPECT_TRUE(context_.links_refresh_pending);
  EXPECT_TRUE(ui_.boxes.empty());
  // Replacing the stub alone needs no restart: the running program is the updater, which stayed
  // the same.
  EXPECT_TRUE(rig_.starter.requests.empty());

  // The whole log is compared, so a new, missing or moved line in any step fails here. The
  // checksum in the failure line is computed from the bytes "old library"; changing that text
  // above changes this line too.
  EXPECT_EQ(ui_.log,
            (std::vector<LogEntry>{
                DebugLine("User's Autopatcher Version: 1.00"),
                DebugLine("Latest Autopatcher Version Available: 1.00"),
                DebugLine("User's Stub Version: 1.00"),
                DebugLine("Latest Stub Version Available: 1.01"),
                Line("Patching stub file.", kWhite),
                DebugLine("Verifying Patchw32.dll checksum."),
                DebugLine("Patchw32.dll Checksum failed: 2DA8393C369BBB017891B4A36564D57C"),
                Line("Getting latest Patchw32.dll file", kWhite),
                DebugLine("Opened Config File: " + folder + "utils/updaterconfig.txt"),
                DebugLine("Found Potential Key: Version"),
                DebugLine("Extracting Key: Version"),
                DebugLine("User's Config File Version: 1.1"),
                DebugLine("Latest Config File Version: 1.2"),
                DebugLine("Updating links"),
                DebugLine(std::string("Latest Config File CheckSum: ") + kSum4),
                DebugLine("PatchUpdateAutopatcher returned success."),
            }));
}

// The installed and the newest versions of the pieces, compared as the
// updater compares them, and what the run therefore downloads.
TEST(SelfUpdateVersionsTest, WhatIsNewerIsDownloaded) {
  struct Case {
    const char* name;
    std::array<uint16_t, 4> updater;  // the installed "ravelin.exe"
    const char* latest_updater;
    std::optional<std::array<uint16_t, 4>> stub;  // none: no "utils\kestrel.exe"
    const char* latest_stub;
    // Without the file the installed version is "0", which sorts before "1" or "2" but not before
    // an empty manifest version.
    std::optional<std::string> config;  // the installed configuration file
    const char* latest_config;
    std::vector<std::string> downloads;
  } cases[] = {
      // clang-format off
      {"all current", {1, 0, 2, 0}, "1.02", {{1, 0, 0, 0}}, "1.00", "Version=4\n", "4", {}},
      {"no manifest values", {1, 0, 2, 0}, "", {{1, 0, 0, 0}}, "", std::nullopt, "", {}},
      // "102" against "110": the updater is older.
      {"1.02 before 1.10", {1, 0, 2, 0}, "1.10", {{1, 0, 0, 0}}, "", std::nullopt, "", {"ravelin.ne_"}},
      {"1.09 before 1.10", {1, 0, 9, 0}, "1.10", {{1, 0, 0, 0}}, "", std::nullopt, "", {"ravelin.ne_"}},
      // "190" against "110": the texts compare, not the numbers.
      {"1.90 after 1.10", {1, 9, 0, 0}, "1.10", {{1, 0, 0, 0}}, "", std::nullopt, "", {}},
      // "110" against "19": a text that sorts later counts as newer.
      {"1.10 before 1.9", {1, 1, 0, 0}, "1.9", {{1, 0, 0, 0}}, "", std::nullopt, "", {"ravelin.ne_"}},
      {"newer stub", {1, 0, 2, 0}, "", {{1, 0, 0, 0}}, "1.01", std::nullopt, "", {"kestrel.ex_"}},
      {"older stub named", {1, 0, 2, 0}, "", {{1, 0, 1, 0}}, "1.00", std::nullopt, "", {}},
      {"missing stub, none named", {1, 0, 2, 0}, "", std::nullopt, "", std::nullopt, "", {"kestrel.ex_"}},
      {"newer stub and updater", {1, 0, 2, 0}, "1.03", {{1, 0, 0, 0}}, "1.01", std::nullopt, "",
       {"kestrel.ex_", "ravelin.ne_"}},
      {"configuration without a version line", {1, 0, 2, 0}, "", {{1, 0, 0, 0}}, "",
       "[Text]\nlink0 = News\nVersion\n", "1", {"xq_pc_english_config1.txt"}},
      {"no configuration file", {1, 0, 2, 0}, "", {{1, 0, 0, 0}}, "", std::nullopt, "2",
       {"xq_pc_english_config2.txt"}},
      // "12" against "9": byte by byte, "1" comes first.
      {"configuration 12 before 9", {1, 0, 2, 0}, "", {{1, 0, 0, 0}}, "", "Version = 12\r\n", "9",
       {"xq_pc_english_config9.txt"}},
      {"configuration current", {1, 0, 2, 0}, "", {{1, 0, 0, 0}}, "",
       "# Version of the links\nVersion = 9\n", "9", {}},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own folder and its own empty list of downloads.
    SelfUpdateRig rig;
    rig.game().WriteFile("ravelin.exe", VersionedExecutable(c.updater));
    if (c.stub) {
      rig.game().WriteFile("utils/kestrel.exe", VersionedExecutable(*c.stub));
    } else {
      // The rig has put a stub there, so a case without one must take it away.
      std::filesystem::remove(rig.game().Path("utils/kestrel.exe"));
    }
    if (c.config) rig.game().WriteFile("utils/updaterconfig.txt", *c.config);
    AutopatcherInfo info;
    info.latest_autopatcher_version = c.latest_updater;
    info.latest_stub_version = c.latest_stub;
    info.updater_archive_checksum = kSum1;
    info.stub_archive_checksum = kSum2;
    info.config_version = c.latest_config;
    rig.manifest = info;
    // Version 9.00 is newer than each installed version in the table, so no served piece is
    // refused for its age. The configuration files are left out on purpose: their download fails,
    // but the request is recorded, and that is all this test looks at.
    rig.host_files = {{"kestrel.ex_", VersionedExecutable({9, 0, 0, 0})},
                      {"ravelin.ne_", VersionedExecutable({9, 0, 0, 0})}};
    // The result is ignored because it differs between cases: a newer updater ends in a failed
    // restart and false, the others run to the end and give true.
    rig.Run();
    EXPECT_EQ(rig.DownloadedNames(), c.downloads);
  }
}

// Covers the restart up to the point where the stub would take over: the new updater waits as
// "ravelin.new", and exchanging it for the running one is left to the stub.
TEST_F(SelfUpdateTest, ANewUpdaterRestartsThroughTheStub) {
  AutopatcherInfo info;
  info.latest_autopatcher_version = "1.01";
  // Equal to the installed stub, so only the updater is fetched.
  info.latest_stub_version = "1.00";
  info.updater_archive_checksum = kSum1;
  rig_.manifest = info;
  const std::string served_updater = VersionedExecutable({1, 0, 1, 0});
  rig_.host_files = {{"ravelin.ne_", served_updater}};
  // Makes StubSwitchWord choose "-auto", which must turn up in the stub's arguments below.
  context_.startup.AutoMode = true;

  EXPECT_FALSE(rig_.Run()) << "the stub could not be started";

  EXPECT_EQ(
      rig_.expansions,
      (std::vector<std::pair<std::string, std::string>>{{"temp\\ravelin.ne_", "ravelin.new"}}));
  EXPECT_EQ(game_.ReadFile("ravelin.new"), served_updater);
  struct stat new_updater;
  ASSERT_EQ(stat(game_.Path("ravelin.new").c_str(), &new_updater), 0);
  EXPECT_NE(new_updater.st_mode & S_IXUSR, 0u) << "the stub starts the new updater";
  EXPECT_EQ(ui_.boxes, (std::vector<Box>{{"The patching system has been updated and will now "
                                          "restart.\nPress OK to restart and continue patching.",
                                          "Shutting down", MessageBoxButtons::kOk}}));
  // Replace mode matters: the stub is to take the place of this process, not to run beside it. Its
  // path has been through HostPath and so has a forward slash, while the log line below shows the
  // name with its backslash.
  EXPECT_EQ(rig_.starter.requests,
            (std::vector<StartRequest>{
                {StartMode::kReplace, "utils/kestrel.exe", {"utils/kestrel.exe", "-auto"}}}));
  // The last thing the user sees is the failure told in the log, after the box has been closed and
  // the placement saved.
  EXPECT_EQ(ui_.order.back(), "log");
  EXPECT_EQ(rig_.LinesFrom("Patching the autopatcher."),
            (std::vector<LogEntry>{
                Line("Patching the autopatcher.", kWhite),
                Line("Couldn't run utils\\kestrel.exe", kRed),
                Line("The patch has been aborted", kRed),
            }));
  EXPECT_EQ(rig_.DownloadedNames(), std::vector<std::string>{"ravelin.ne_"})
      << "nothing else is patched by the updater being replaced";
}

// The updater and the stub the patch host serves are judged by their own
// version resources, as the manifest's versions are: one that is not newer
// than what is installed is refused and deleted, and the run stops without
// a restart, whatever the manifest named.
TEST(SelfUpdateServedVersionTest, AServedPieceThatIsNotNewerIsRefused) {
  const std::string kAborted = "The patch has been aborted";
  struct Case {
    const char* name;
    const char* download;
    std::array<uint16_t, 4> installed;
    const char* latest;  // the manifest's version of the piece
    std::string served;
    std::string refusal;
  };
  // In the first case "11" sorts after "101", so the manifest promises something newer, yet the
  // file served is 1.01 again. In the second "9" sorts after "100", but the served "090" sorts
  // before it. A piece without a version gives an empty text: for the updater this is not later
  // than "100", and for the stub it is refused outright.
  const Case kCases[] = {
      {"a manifest naming 1.1 for the 1.01 updater",
       "ravelin.ne_",
       {1, 0, 1, 0},
       "1.1",
       VersionedExecutable({1, 0, 1, 0}),
       "The updater from the patch server (version 1.01) is not newer than this one (version "
       "1.01), so it is not taken."},
      {"a manifest naming 9 for an older updater",
       "ravelin.ne_",
       {1, 0, 0, 0},
       "9",
       VersionedExecutable({0, 9, 0, 0}),
       "The updater from the patch server (version 0.90) is not newer than this one (version "
       "1.00), so it is not taken."},
      {"an updater without a version",
       "ravelin.ne_",
       {1, 0, 0, 0},
       "1.01",
       test_support::MakeExecutableWithoutVersion(),
       "The updater from the patch server (no version) is not newer than this one (version "
       "1.00), so it is not taken."},
      {"an updater that is no program",
       "ravelin.ne_",
       {1, 0, 0, 0},
       "1.01",
       "not a program",
       "The updater from the patch server (no version) is not newer than this one (version "
       "1.00), so it is not taken."},
      {"a stub as old as the installed one",
       "kestrel.ex_",
       {1, 0, 0, 0},
       "1.01",
       VersionedExecutable({1, 0, 0, 0}),
       "The stub from the patch server (version 1.00) is not newer than the installed one "
       "(version 1.00), so it is not taken."},
      {"a stub without a version",
       "kestrel.ex_",
       {1, 0, 0, 0},
       "1.01",
       test_support::MakeExecutableWithoutVersion(),
       "The stub from the patch server (no version) is not newer than the installed one "
       "(version 1.00), so it is not taken."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRig rig;
    // One table serves both pieces; this decides which installed file, manifest field and expected
    // path a case is about.
    const bool updater = std::string(c.download) == "ravelin.ne_";
    const std::string installed = VersionedExecutable(c.installed);
    rig.game().WriteFile(updater ? "ravelin.exe" : "utils/kestrel.exe", installed);
    AutopatcherInfo info;
    (updater ? info.latest_autopatcher_version : info.latest_stub_version) = c.latest;
    // Both checksums are valid, so the refusal can come only from the version check that follows
    // the expansion.
    info.updater_archive_checksum = kSum1;
    info.stub_archive_checksum = kSum2;
    rig.manifest = info;
    // The other piece has no version in the manifest and is not asked for, so one file on the host
    // is enough.
    rig.host_files = {{c.download, c.served}};

    EXPECT_FALSE(rig.Run());
    EXPECT_TRUE(rig.starter.requests.empty());
    EXPECT_TRUE(rig.ui.boxes.empty());
    // The refused piece was already expanded at this point; it must be deleted, or a later stub
    // run could find it.
    EXPECT_FALSE(rig.game().Exists("ravelin.new"));
    EXPECT_FALSE(rig.game().Exists("utils/kestrel.new"));
    EXPECT_EQ(rig.game().ReadFile(updater ? "ravelin.exe" : "utils/kestrel.exe"), installed);
    ASSERT_GE(rig.ui.log.size(), 2u);
    // A refusal ends the run at once, so its line and the abort line must be the last two.
    EXPECT_EQ(std::vector<LogEntry>(rig.ui.log.end() - 2, rig.ui.log.end()),
              (std::vector<LogEntry>{Line(c.refusal, kRed), Line(kAborted, kRed)}));
  }
}

// A served stub that is newer than the installed one takes its place. An
// installed stub that is missing or carries no version is older than any
// served stub with one; a checksum in capitals is whole.
TEST(SelfUpdateServedVersionTest, ANewerServedStubIsTaken) {
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // none: no "utils\kestrel.exe"
    const char* latest;                    // the manifest's version of the stub
    const char* checksum;                  // the manifest's checksum of its download
    std::string served;
  };
  // The first two cases serve a stub older than the 1.00 the manifest names, and it is still
  // taken: TakeNewStub compares the served version with the installed one, not with the
  // manifest's. The last case needs IsWholeChecksum to accept the digits A to F.
  const Case kCases[] = {
      {"no stub installed", std::nullopt, "1.00", kSum2, VersionedExecutable({0, 0, 1, 0})},
      {"an installed stub without a version", test_support::MakeExecutableWithoutVersion(), "1.00",
       kSum2, VersionedExecutable({0, 0, 1, 0})},
      {"a checksum in capitals", VersionedExecutable({1, 0, 0, 0}), "1.01",
       "0123456789ABCDEF0123456789ABCDEF", VersionedExecutable({1, 0, 1, 0})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRig rig;
    if (c.installed) {
      rig.game().WriteFile("utils/kestrel.exe", *c.installed);
    } else {
      // Undoes the stub that the rig installs by default.
      std::filesystem::remove(rig.game().Path("utils/kestrel.exe"));
    }
    AutopatcherInfo info;
    info.latest_stub_version = c.latest;
    info.stub_archive_checksum = c.checksum;
    rig.manifest = info;
    rig.host_files = {{"kestrel.ex_", c.served}};
    // Unlike a new updater, a new stub lets the run go on to its end.
    EXPECT_TRUE(rig.Run());
    EXPECT_EQ(rig.game().ReadFile("utils/kestrel.exe"), c.served);
  }
}

// An updater the stub started has restarted once in this run: it takes no
// newer updater again, whatever the stub's result word was.
TEST(SelfUpdateRestartTest, AnUpdaterStartedByTheStubDoesNotRestartAgain) {
  for (int result : {kMsgSelfUpdateSucceeded, kMsgSelfUpdateCopyFailed}) {
    SCOPED_TRACE(result);
    SelfUpdateRig rig;
    // The updater tests this only for being other than 0, so a failed swap blocks a second restart
    // just as a successful one does.
    rig.context.startup.StubResultMessage = result;
    AutopatcherInfo info;
    info.latest_autopatcher_version = "1.02";
    // A valid checksum and a truly newer updater on the host leave the earlier restart as the only
    // reason to stop.
    info.updater_archive_checksum = kSum1;
    rig.manifest = info;
    rig.host_files = {{"ravelin.ne_", VersionedExecutable({1, 0, 2, 0})}};

    EXPECT_FALSE(rig.Run());
    // The check for an earlier restart comes before the checksum and the download, so the patch
    // host is not troubled for a file that would not be used.
    EXPECT_TRUE(rig.downloads.empty());
    EXPECT_TRUE(rig.starter.requests.empty());
    EXPECT_TRUE(rig.ui.boxes.empty());
    EXPECT_FALSE(rig.game().Exists("ravelin.new"));
    EXPECT_EQ(rig.LinesFrom("Patching the autopatcher."),
              (std::vector<LogEntry>{
                  Line("Patching the autopatcher.", kWhite),
                  Line("The updater has already been restarted in this run, so it does not "
                       "restart again for the patch server's version 1.02",
                       kRed),
                  Line("The patch has been aborted", kRed),
              }));
  }
}

// Files planted as links to a file outside the game folder: the served
// updater's version is not read through one, and neither the outside file's
// mode nor its bytes change; the configuration file's link is replaced.
TEST_F(SelfUpdateTest, LinksOutOfTheGameFolderAreNeverFollowed) {
  test_support::TempFolder outside;
  // Newer than the installed 1.00 on purpose: if the version were read through the link, the
  // updater would be accepted and a restart requested, and the test would notice.
  const std::string newer = VersionedExecutable({1, 0, 9, 0});
  outside.WriteFile("updater", newer);
  outside.WriteFile("config", "Version = 1\n");
  for (const char* name : {"updater", "config"}) {
    // Read permission for the owner alone is a mode that making a file runnable or writable would
    // change, so following a link would leave a trace.
    std::filesystem::permissions(outside.Path(name), std::filesystem::perms::owner_read);
  }
  // The manifest's "2" sorts after both "1" and "0", so the file is due for replacement whether or
  // not its version is read through the link.
  std::filesystem::create_symlink(outside.Path("config"), game_.Path("utils/updaterconfig.txt"));
  AutopatcherInfo info;
  info.latest_autopatcher_version = "1.01";
  info.updater_archive_checksum = kSum1;
  info.config_version = "2";
  rig_.manifest = info;
  rig_.host_files = {{"ravelin.ne_", "served"}, {"xq_pc_english_config2.txt", "Version = 2\n"}};
  // The expansion leaves a link in the new updater's place.
  rig_.steps.Expand = [&](AppContext&, const std::string&, const std::string&) {
    // Takes the place of the rig's expansion for this test and ignores its arguments; neither the
    // served bytes nor the download in "temp" are touched.
    std::filesystem::create_symlink(outside.Path("updater"), game_.Path("ravelin.new"));
    // Any result from 0 up tells the updater that the expansion worked, so it goes on to look at
    // what lies there.
    return int64_t{6};
  };
  auto expect_outside_untouched = [&] {
    EXPECT_EQ(outside.ReadFile("updater"), newer);
    EXPECT_EQ(outside.ReadFile("config"), "Version = 1\n");
    for (const char* name : {"updater", "config"}) {
      EXPECT_EQ(std::filesystem::status(outside.Path(name)).permissions(),
                std::filesystem::perms::owner_read);
    }
  };

  // The refused updater ends this run before the configuration step, so a second run is needed for
  // the other link.
  EXPECT_FALSE(rig_.Run());
  EXPECT_TRUE(rig_.starter.requests.empty());
  // The status of the link itself is asked for, so a link left behind would count, wherever it
  // leads.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(game_.Path("ravelin.new"))));
  EXPECT_EQ(rig_.LinesFrom("The updater from"),
            (std::vector<LogEntry>{
                Line("The updater from the patch server (no version) is not newer than this one "
                     "(version 1.00), so it is not taken.",
                     kRed),
                Line("The patch has been aborted", kRed),
            }));
  expect_outside_untouched();

  // An empty version is not newer than "1.00", so the second run passes the updater by and reaches
  // the configuration file.
  rig_.manifest->latest_autopatcher_version = "";
  EXPECT_TRUE(rig_.Run());
  // The copy has put an ordinary file where the link stood; writing through the link would have
  // changed the outside file instead.
  EXPECT_FALSE(std::filesystem::is_symlink(game_.Path("utils/updaterconfig.txt")));
  EXPECT_EQ(game_.ReadFile("utils/updaterconfig.txt"), "Version = 2\n");
  expect_outside_untouched();
}

// Once the new updater runs, the backup of the old one goes; a link in its
// place is deleted itself.
TEST_F(SelfUpdateTest, TheUpdatersBackupIsRemovedAndALinkIsNotFollowed) {
  game_.WriteFile("ravelin.bak", "old updater");
  RemoveUpdaterBackup();
  EXPECT_FALSE(game_.Exists("ravelin.bak"));

  test_support::TempFolder outside;
  outside.WriteFile("file", "outside");
  // The target exists, so a deletion that followed the link would remove it and the check of its
  // contents would fail.
  std::filesystem::create_symlink(outside.Path("file"), game_.Path("ravelin.bak"));
  RemoveUpdaterBackup();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(game_.Path("ravelin.bak"))));
  EXPECT_EQ(outside.ReadFile("file"), "outside");
  RemoveUpdaterBackup();  // nothing there: nothing to do
}

// The user has to confirm before the window stores its placement, and both must be done before the
// start, since a successful start does not come back to do them.
TEST_F(SelfUpdateTest, TheBoxComesBeforeThePlacementAndTheStub) {
  AutopatcherInfo info;
  info.latest_autopatcher_version = "1.01";
  info.updater_archive_checksum = kSum1;
  rig_.manifest = info;
  rig_.host_files = {{"ravelin.ne_", VersionedExecutable({1, 0, 1, 0})}};
  // Drops what was recorded before the run, so that only its own steps are compared.
  ui_.order.clear();
  EXPECT_FALSE(rig_.Run());
  std::vector<std::string> order;
  // Log lines fall between the other steps and are not the subject here. The starter keeps a list
  // of its own, which is why its request is checked separately below.
  for (const std::string& step : ui_.order)
    if (step != "log") order.push_back(step);
  EXPECT_EQ(order, (std::vector<std::string>{"box", "placement"}));
  // The box's answer does not matter: it only has OK.
  ASSERT_EQ(rig_.starter.requests.size(), 1u);
}

// Several flags are set at once to show which wins: an internal mode comes before automatic,
// automatic before launch, and "junk" stands in when none is set, so the stub gets a word in each
// case.
TEST(SelfUpdateSwitchTest, TheStubGetsTheRunsStartUpSwitch) {
  struct Case {
    InternalModeKind internal;
    bool automatic;
    bool launch;
    const char* word;
  } cases[] = {
      {InternalModeKind::kInternal, true, true, "-internal"},
      {InternalModeKind::kInternalDmc, true, true, "-internaldmc"},
      {InternalModeKind::kNone, true, true, "-auto"},
      {InternalModeKind::kNone, false, true, "-launch"},
      {InternalModeKind::kNone, false, false, "junk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    StartupFlags startup;
    startup.InternalMode = c.internal;
    startup.AutoMode = c.automatic;
    startup.LaunchOnClose = c.launch;
    EXPECT_EQ(StubSwitchWord(startup), c.word);
  }
}

// A piece whose expansion fails is not taken, and the run goes on without
// a restart.
TEST(SelfUpdateExpansionTest, AFailedExpansionGoesOnWithoutThePiece) {
  struct Case {
    const char* name;
    const char* download;
    bool stub_installed;  // "utils\kestrel.exe" at version 1.00
    const char* latest;   // the manifest's version of the piece
    // Arbitrary text is enough, because the failing expansion returns before it reads the
    // download.
    std::string served;
    const char* failing_source;
    int64_t result;
    const char* absent;  // the piece, which is not there afterwards
  };
  // The two results differ only to show that any negative number is a failure. The stub case
  // leaves the manifest's version empty and relies on the missing stub being older than anything;
  // nothing is expanded, so it is still missing afterwards.
  const Case kCases[] = {
      {"the updater", "ravelin.ne_", true, "1.01", "new updater", "temp\\ravelin.ne_", -3,
       "ravelin.new"},
      {"the stub", "kestrel.ex_", false, "", "stub", "temp\\kestrel.ex_", -1, "utils/kestrel.exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRig rig;
    if (!c.stub_installed) std::filesystem::remove(rig.game().Path("utils/kestrel.exe"));
    const bool updater = std::string(c.download) == "ravelin.ne_";
    AutopatcherInfo info;
    (updater ? info.latest_autopatcher_version : info.latest_stub_version) = c.latest;
    (updater ? info.updater_archive_checksum : info.stub_archive_checksum) = kSum1;
    rig.manifest = info;
    rig.host_files = {{c.download, c.served}};
    rig.expansion_failures[c.failing_source] = c.result;
    // A failed expansion is not an abort: the library and configuration steps still run, and the
    // procedure reports success.
    EXPECT_TRUE(rig.Run());
    EXPECT_TRUE(rig.ui.boxes.empty());
    EXPECT_TRUE(rig.starter.requests.empty());
    EXPECT_FALSE(rig.game().Exists(c.absent));
  }
}

// Without the manifest nothing counts as newer: the run replaces nothing
// and goes on, but a missing stub cannot be taken without a checksum.
TEST(SelfUpdateManifestTest, WithoutTheManifestNothingIsReplaced) {
  struct Case {
    const char* name;
    bool stub_installed;                       // "utils\kestrel.exe" at version 1.00
    std::map<std::string, std::string> files;  // put into the game folder; they stay as they are
    bool result;
    const char* first_line;       // the log from the line that starts with it
    std::vector<LogEntry> lines;  // "<game>" stands for the game folder
  };
  // In the first case no failure line follows "Verifying Patchw32.dll checksum.", so an empty
  // checksum in the manifest does not cause the library to be fetched. In the second the missing
  // stub counts as older than the empty version, and the equally empty checksum then stops the run
  // before a download.
  const Case kCases[] = {
      {"the run goes on",
       true,
       {{"Patchw32.dll", "library"}, {"utils/updaterconfig.txt", "Version = 2\n"}},
       true,
       "User's Autopatcher Version: ",
       {
           DebugLine("User's Autopatcher Version: 1.00"),
           DebugLine("Latest Autopatcher Version Available: "),
           DebugLine("User's Stub Version: 1.00"),
           DebugLine("Latest Stub Version Available: "),
           DebugLine("Verifying Patchw32.dll checksum."),
           DebugLine("Opened Config File: <game>/utils/updaterconfig.txt"),
           DebugLine("Found Potential Key: Version"),
           DebugLine("Extracting Key: Version"),
           DebugLine("User's Config File Version: 2"),
           DebugLine("Latest Config File Version: "),
           DebugLine("PatchUpdateAutopatcher returned success."),
       }},
      {"a missing stub cannot be taken",
       false,
       {},
       false,
       "Patching stub file.",
       {
           Line("Patching stub file.", kWhite),
           Line("The patch server gives no valid checksum for this file, so it is not taken: "
                "kestrel.ex_",
                kRed),
           Line("The patch has been aborted", kRed),
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRig rig;
    if (!c.stub_installed) std::filesystem::remove(rig.game().Path("utils/kestrel.exe"));
    for (const auto& [name, contents] : c.files) rig.game().WriteFile(name, contents);
    // With no manifest the step answers false. The abort flag is not set, so the updater carries
    // on with an empty AutopatcherInfo.
    rig.manifest.reset();
    EXPECT_EQ(rig.Run(), c.result);
    EXPECT_TRUE(rig.downloads.empty());
    for (const auto& [name, contents] : c.files) EXPECT_EQ(rig.game().ReadFile(name), contents);
    EXPECT_FALSE(rig.context.links_refresh_pending);
    std::vector<LogEntry> lines = c.lines;
    // The game folder's path is known only once the rig exists, so the table uses a placeholder
    // that is filled in on a copy of the expected lines.
    for (LogEntry& line : lines) {
      if (size_t at = line.text.find("<game>"); at != std::string::npos)
        line.text.replace(at, std::string_view("<game>").size(), rig.install.folder());
    }
    EXPECT_EQ(rig.LinesFrom(c.first_line), lines);
  }
}

// A beta client fetches its key file first, from either kind of site, and
// then asks for the beta's manifest; without the key file it stops there.
TEST(SelfUpdateBetaTest, TheBetaClientFetchesItsKeyFileFirst) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> host_files;
    bool result;
    std::vector<std::string> manifest_languages;
    std::string key_file;  // "qkn.key" afterwards; empty: none
    std::vector<LogEntry> log;
  };
  const Case kCases[] = {
      {"without its key file",
       {},
       false,
       {},
       "",
       {
           DebugLine("PatchUpdateAutopatcher -> FtpGetPatchFile qkn.key failed."),
           Line("The patch has been aborted", kRed),
       }},
      {"with its key file",
       {{"qkn.key", "key"}},
       true,
       {"beta"},
       "key",
       {
           DebugLine("User's Autopatcher Version: 1.00"),
           DebugLine("Latest Autopatcher Version Available: "),
           DebugLine("User's Stub Version: 1.00"),
           DebugLine("Latest Stub Version Available: "),
           DebugLine("Verifying Patchw32.dll checksum."),
           DebugLine("User's Config File Version: 0"),
           DebugLine("Latest Config File Version: "),
           DebugLine("PatchUpdateAutopatcher returned success."),
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRig rig(test_support::GameKind::kBetaClient);
    // Present but empty: the step succeeds, and nothing in it counts as newer, which leaves the
    // key file as the only download.
    rig.manifest = AutopatcherInfo();
    rig.host_files = c.host_files;
    EXPECT_EQ(rig.Run(), c.result);
    // The key file differs from the other downloads in three ways: it may come from the FTP site
    // as well as from the web site, it goes straight into the game folder instead of "temp", and
    // it has no checksum. The same single request is expected whether it succeeds or fails.
    EXPECT_EQ(
        rig.downloads,
        (std::vector<DownloadRequest>{
            {"qkn.key", "qkn.key", {"ftp://127.0.0.1/zarnoth", "http://127.0.0.1/zarnoth"}, ""}}));
    // An empty list proves that the run stopped before asking for the manifest.
    EXPECT_EQ(rig.manifest_languages, c.manifest_languages);
    EXPECT_EQ(rig.game().ReadFile("qkn.key"), c.key_file);
    EXPECT_EQ(rig.ui.log, c.log);
  }
}

// The language is needed for the manifest request and for the configuration file's name, so
// nothing can be fetched without it. This way out returns false directly and does not add the line
// about the aborted patch, which is why the red line about the talk table is the last one.
TEST_F(SelfUpdateTest, AnUnreadableTalkTableStopsBeforeAnything) {
  std::filesystem::remove(game_.Path("dialog.tlk"));
  EXPECT_FALSE(rig_.Run());
  EXPECT_TRUE(rig_.manifest_languages.empty());
  ASSERT_FALSE(ui_.log.empty());
  EXPECT_EQ(ui_.log.back(),
            Line("PatchUpdateAutopatcher - Unable to get language setting from talk table.", kRed));
}

// Cancel is honoured between the pieces: each check stops the run with its
// own line, and nothing after it is fetched.
TEST(SelfUpdateAbortTest, EachCheckStopsTheRun) {
  struct Case {
    const char* name;
    bool manifest_available;
    const char* abort_during;  // "manifest" or the download that raises it
    // The flag is looked at between steps, not inside them. Raised while the manifest arrives, it
    // still lets the stub be fetched, and the check after the stub step ends the run; raised
    // during the updater's download, it is found before the library is verified.
    std::vector<std::string> downloads;
    std::vector<LogEntry> last_lines;
  } cases[] = {
      {"manifest failed by the abort",
       false,
       "manifest",
       {},
       {DebugLine("HttpGetLatestAutopatcherInfo failed with Abort flag set."),
        Line("The patch has been aborted", kRed)}},
      {"manifest arrived despite the abort",
       true,
       "manifest",
       {"kestrel.ex_"},
       {DebugLine("Post stub patching abort. Pre autopatcher patching abort."),
        Line("The patch has been aborted", kRed)}},
      {"during the stub",
       true,
       "kestrel.ex_",
       {"kestrel.ex_"},
       {DebugLine("Post stub patching abort. Pre autopatcher patching abort."),
        Line("The patch has been aborted", kRed)}},
      {"during the updater",
       true,
       "ravelin.ne_",
       {"kestrel.ex_", "ravelin.ne_"},
       {DebugLine("Post autopatcher patching abort."), Line("The patch has been aborted", kRed)}},
      {"during the library",
       true,
       "patchw32.dl_",
       {"kestrel.ex_", "ravelin.ne_", "patchw32.dl_"},
       {DebugLine("Post Patchw32.dll verify abort."), Line("The patch has been aborted", kRed)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRig rig;
    // With something to fetch in every step, a check that failed to stop the run would show as an
    // extra download.
    rig.OfferEveryPiece();
    if (!c.manifest_available) rig.manifest.reset();
    std::string abort_during = c.abort_during;
    // The hooks refer to variables of this loop pass, which is sound because the run ends within
    // the same pass.
    rig.on_manifest = [&] {
      if (abort_during == "manifest") rig.context.flags.AbortFlag = true;
    };
    rig.on_download = [&](const std::string& remote) {
      if (remote == abort_during) rig.context.flags.AbortFlag = true;
    };
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(rig.DownloadedNames(), c.downloads);
    ASSERT_GE(rig.ui.log.size(), c.last_lines.size());
    // Only the end of the log is compared: the lines before it depend on how far each case came.
    EXPECT_EQ(std::vector<LogEntry>(rig.ui.log.end() - c.last_lines.size(), rig.ui.log.end()),
              c.last_lines);
  }
}

// A program or library is taken only with a whole checksum to check its
// download against; the manifest's text is refused before anything is
// fetched.
TEST(SelfUpdateChecksumTest, AProgramWithoutAWholeChecksumIsRefused) {
  // The empty text and the two marked lengths fail on size. The last two are 32 characters long
  // and fail on a single character that is not a hexadecimal digit.
  const char* bad_checksums[] = {
      "",
      "0123456789abcdef0123456789abcde",    // 31 digits
      "0123456789abcdef0123456789abcdef0",  // 33 digits
      "0123456789abcdef0123456789abcdeg",   // not a digit
      "0123456789abcdef 123456789abcdef",
  };
  struct Piece {
    const char* download;
    // A pointer to the field lets one loop spoil the checksum of one piece while the other pieces
    // keep theirs.
    std::string AutopatcherInfo::*checksum;
    // Written before the checksum is examined, so the expected lines can start from it.
    const char* announcement;
  } pieces[] = {
      {"kestrel.ex_", &AutopatcherInfo::stub_archive_checksum, "Patching stub file."},
      {"ravelin.ne_", &AutopatcherInfo::updater_archive_checksum, "Patching the autopatcher."},
      {"patchw32.dl_", &AutopatcherInfo::patch_library_archive_checksum,
       "Getting latest Patchw32.dll file"},
  };
  for (const Piece& piece : pieces) {
    for (const char* checksum : bad_checksums) {
      SCOPED_TRACE(std::string(piece.download) + " with \"" + checksum + "\"");
      SelfUpdateRig rig;
      // The pieces ahead of the spoilt one must pass for the run to reach it: for the library, the
      // stub is replaced and the updater's expansion fails first.
      rig.OfferEveryPiece();
      (*rig.manifest).*piece.checksum = checksum;
      EXPECT_FALSE(rig.Run());
      // Earlier pieces may have been downloaded, so the list need not be empty; it must only lack
      // the refused one.
      for (const std::string& name : rig.DownloadedNames()) EXPECT_NE(name, piece.download);
      EXPECT_EQ(rig.LinesFrom(piece.announcement),
                (std::vector<LogEntry>{
                    Line(piece.announcement, kWhite),
                    Line(std::string("The patch server gives no valid checksum for this file, so "
                                     "it is not taken: ") +
                             piece.download,
                         kRed),
                    Line("The patch has been aborted", kRed),
                }));
    }
  }
}

// The configuration file of the window's links is replaced when the
// manifest names a newer version: from the download named after that
// version, taken without a checksum. The version becomes part of a file
// name in "temp": one that would name a path elsewhere is refused. A failed
// download leaves the installed file as it is; so does a copy that fails
// three times, half a second apart. Either way the run succeeds and no
// download stays in "temp". Each case shows the step's log from "User's
// Config File Version: " on.
TEST(SelfUpdateConfigurationTest, ANewerConfigurationFileIsTaken) {
  const std::string site = "http://127.0.0.1/zarnoth";
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // "utils\updaterconfig.txt"; none: missing
    const char* latest;                    // the manifest's configuration version
    std::map<std::string, std::string> host_files;
    bool read_only;     // "utils" on a read-only mount
    std::string after;  // "utils\updaterconfig.txt" afterwards; empty: missing
    std::vector<DownloadRequest> downloads;
    // ReplaceConfigFile asks for the refresh whether or not its copy worked, so the failed copy
    // expects true. A failed download or a refused version does not get that far.
    bool links_refreshed;
    int sleeps;
    // There is a pause after the first and the second failed attempt but none after the third: 2
    // times 500 is 1000.
    uint64_t slept_ms;
    std::vector<LogEntry> lines;
  };
  const Case kCases[] = {
      {"taken without a checksum",
       std::nullopt,
       "7",
       {{"xq_pc_english_config7.txt", "Version = 7\n"}},
       false,
       "Version = 7\n",
       {{"xq_pc_english_config7.txt", "temp\\xq_pc_english_config7.txt", {site}, ""}},
       true,
       0,
       0,
       {
           DebugLine("User's Config File Version: 0"),
           DebugLine("Latest Config File Version: 7"),
           DebugLine("Updating links"),
           DebugLine("Latest Config File CheckSum: "),
           DebugLine("PatchUpdateAutopatcher returned success."),
       }},
      {"a failed download",
       "Version = 1\n",
       "2",
       {},
       false,
       "Version = 1\n",
       {{"xq_pc_english_config2.txt", "temp\\xq_pc_english_config2.txt", {site}, ""}},
       false,
       0,
       0,
       {
           DebugLine("User's Config File Version: 1"),
           DebugLine("Latest Config File Version: 2"),
           DebugLine("Updating links"),
           DebugLine("Latest Config File CheckSum: "),
           DebugLine("Failed FtpGetPatchFile - xq_pc_english_config2.txt"),
           DebugLine("PatchUpdateAutopatcher returned success."),
       }},
      {"a version that is a path",
       std::nullopt,
       "1/../../../etc/x",
       {},
       false,
       "",
       {},
       false,
       0,
       0,
       {
           DebugLine("User's Config File Version: 0"),
           DebugLine("Latest Config File Version: 1/../../../etc/x"),
           DebugLine("Updating links"),
           DebugLine("Latest Config File CheckSum: "),
           Line("The patch server names a configuration version that is no file name: "
                "1/../../../etc/x",
                kRed),
           DebugLine("PatchUpdateAutopatcher returned success."),
       }},
      {"a copy that fails three times",
       "Version = 1\n",
       "2",
       {{"xq_pc_english_config2.txt", "Version = 2\n"}},
       true,
       "Version = 1\n",
       {{"xq_pc_english_config2.txt", "temp\\xq_pc_english_config2.txt", {site}, ""}},
       true,
       2,
       1000,
       {
           DebugLine("User's Config File Version: 1"),
           DebugLine("Latest Config File Version: 2"),
           DebugLine("Updating links"),
           DebugLine("Latest Config File CheckSum: "),
           Line("Failed to copy Config File", kRed),
           DebugLine("PatchUpdateAutopatcher returned success."),
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRig rig;
    if (c.installed) rig.game().WriteFile("utils/updaterconfig.txt", *c.installed);
    std::optional<test_support::ReadOnlyMount> read_only;
    // The mount comes after the installed file has been written, since nothing can be written
    // there later. Declared after the rig, it is also undone before the rig and its game folder go
    // away.
    if (c.read_only) read_only.emplace(rig.game().Path("utils"));
    AutopatcherInfo info;
    // The only version the manifest names, so neither the stub nor the updater adds downloads to
    // the list.
    info.config_version = c.latest;
    rig.manifest = info;
    rig.host_files = c.host_files;
    EXPECT_TRUE(rig.Run());
    EXPECT_EQ(rig.game().ReadFile("utils/updaterconfig.txt"), c.after);
    EXPECT_EQ(rig.downloads, c.downloads);
    // Holds for the failed copy too, because the download is deleted after the last attempt
    // whatever came of it.
    EXPECT_TRUE(std::filesystem::is_empty(rig.game().Path("temp")));
    EXPECT_EQ(rig.context.links_refresh_pending, c.links_refreshed);
    EXPECT_EQ(rig.clock.sleeps(), c.sleeps);
    // The fake clock stands at 0 in the cases without a pause, so its reading is the total time
    // slept.
    EXPECT_EQ(rig.clock.NowMilliseconds(), c.slept_ms);
    EXPECT_EQ(rig.LinesFrom("User's Config File Version: "), c.lines);
  }
}

// In the first case "ConfigVersion = 1.2" wins over the later "Version = 3", because a line has
// only to contain the word, and trimming removes the carriage return before the line feed.
// InstalledConfigVersion follows the same rule, so the version a publisher's tool names is the one
// the updater later reads from the installed file.
TEST(ConfigFileVersionTest, TheFirstLineWithVersionAndAnEqualsSign) {
  const struct {
    const char* text;
    const char* version;
  } cases[] = {
      {"[Links]\r\nConfigVersion = 1.2\r\nVersion = 3\r\n", "1.2"},
      {"Version 7\nVersion=8\n", "8"},    // a line without "=" is passed over
      {"version = 2\nVersion = 3", "3"},  // the letter case counts; no end of line needed
      {"[Links]\nhome = x\n", "0"},
      {"", "0"},
  };
  for (const auto& each : cases) EXPECT_EQ(ConfigFileVersion(each.text), each.version) << each.text;
}

// The dots go first, so "1.2.0" becomes "120" and ".." becomes an empty text, which is refused.
// What remains is searched for separators, a colon and characters below 0x20, such as the tab in
// the last case. The language is not examined, only the version.
TEST(ConfigDownloadNameTest, NamesTheFileOrRefusesAPath) {
  struct Case {
    const char* language;
    const char* version;
    const char* name;
  } cases[] = {
      {"english", "12", "xq_pc_english_config12.txt"},
      {"german", "1.2.0", "xq_pc_german_config120.txt"},
      {"english", "1.2b", "xq_pc_english_config12b.txt"},
      {"english", "..", ""},
      {"english", "", ""},
      {"english", "1/2", ""},
      {"english", "1\\2", ""},
      {"english", "c:2", ""},
      {"english", "1\t2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(ConfigDownloadName(c.language, c.version), c.name);
  }
}

TEST_F(SelfUpdateTest, AStubFolderThatCannotBeMadeStopsTheRun) {
  std::filesystem::remove_all(game_.Path("utils"));
  // A plain file named like the folder makes EnsureFolder fail. It also leaves no stub to read a
  // version from, so the stub step begins although the manifest names no version.
  game_.WriteFile("utils", "a file in the way");
  AutopatcherInfo info;
  info.stub_archive_checksum = kSum1;
  rig_.manifest = info;
  // The folder is made only after the download has succeeded, so the file must be on offer for the
  // run to get there, and the failure then has a download to clear away.
  rig_.host_files = {{"kestrel.ex_", "stub"}};
  EXPECT_FALSE(rig_.Run());
  EXPECT_FALSE(game_.Exists("temp/kestrel.ex_")) << "the download is not left behind";
  EXPECT_EQ(rig_.LinesFrom("Unable to create directory: "),
            (std::vector<LogEntry>{
                Line("Unable to create directory: utils", kRed),
                Line("The patch has been aborted", kRed),
            }));
}

}  // namespace
}  // namespace ravelin
