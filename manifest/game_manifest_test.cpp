/*
 * Checks the edition tags, the file names, the version comparison and the complete fetch of a
 * manifest. The name tests run tables through functions that need no context. The GameManifestTest
 * cases put key files into an installation and manifests onto a test patch host, call
 * HttpGetLatestGameInfo, and compare the GameInfo and in places the logged lines. Key files have
 * to be written before the first look at the edition, because the context remembers the result.
 */
#include "manifest/game_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/manifest_test_support.h"
#include "net/version_query.h"
#include "platform/mutex.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/patch_host.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using test_support::GameKind;
using test_support::Line;
using test_support::Lines;

// The digits are checked first and then read as a number from the expected text, so a failure
// shows which of the two steps broke. Removing the dot from " 1.2" keeps the blank, which the
// number reader skips; "104b" stops at the letter and gives 104; the long row of nines exceeds 64
// bits and is held at INT64_MAX.
TEST(GameManifestNamesTest, VersionDigitsAndNumbers) {
  struct Case {
    const char* version;
    const char* digits;
    int64_t number;
  } cases[] = {
      {"1.03", "103", 103}, {"1.0.3.1", "1031", 1031},
      {"", "", 0},          {"1.04b", "104b", 104},
      {"beta", "beta", 0},  {" 1.2", " 12", 12},
      {"-1.2", "-12", -12}, {"99999999999999999999.9", "999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionDigits(c.version), c.digits) << c.version;
    EXPECT_EQ(VersionNumber(c.digits), c.number) << c.version;
  }
}

// "German" is lower-cased in the manifest's name, while "Beta" keeps its capital in the archive's
// name, because PatchArchiveName only joins its pieces. An empty newest version leaves nothing
// between "_to" and ".zip".
TEST(GameManifestNamesTest, FileNames) {
  EXPECT_EQ(GameManifestFileName("pc", "english"), "xq_pc_english.txt");
  EXPECT_EQ(GameManifestFileName("x13", "German"), "xq_x13_german.txt");
  EXPECT_EQ(GameManifestRequestName("x13", "german"), "x13_german");
  const std::string archive = PatchArchiveName("pc", "english", "103", "104");
  EXPECT_EQ(archive, "xq_pc_english_from103_to104.zip");
  EXPECT_EQ(ChecksumFileName(archive), "xq_pc_english_from103_to104.md5");
  // Only the leading "xq" is the archive's own; the rest is used as given.
  EXPECT_EQ(PatchArchiveName("x1", "Beta", "1031", ""), "xq_x1_Beta_from1031_to.zip");
}

// Apart from the equal heads and the empty pair, the rows expecting 0 would give 2 if their digits
// were compared, as in 1031 against 20011, so a 0 there shows that the exemption came first. The
// empty pair shows that the lengths are tested before any digit is indexed.
TEST(GameManifestNamesTest, CompareVersionHeads) {
  struct Case {
    const char* installed;
    const char* newest;
    bool beta;
    int expected;
  } cases[] = {
      {"1031", "2001", false, 2},                               // first digit higher
      {"2001", "1031", false, 1},                               // first digit lower
      {"1031", "1100", false, 2},                               // second digit higher
      {"1131", "1031", false, 1},                               // second digit lower
      {"1031", "1032", false, 0},                               // heads equal
      {"1031", "2001", true, 0},                                // the beta client never compares
      {"103", "204", false, 0},                                 // three digits
      {"1031", "20011", false, 0}, {"1031", "2.01", false, 0},  // a "." left in the newest
      {"", "", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersionHeads(c.beta, c.installed, c.newest), c.expected)
        << c.installed << " " << c.newest << (c.beta ? " beta" : "");
  }
}

// Gives these tests their own suite name on top of the shared fixture, which supplies the
// installation, context, clock and recorded log they use.
class GameManifestTest : public test_support::ManifestTest {};

// The key files are listed out of order in some cases, such as xp3 before xp1, and still give
// "x13", since the tag follows the table and not the order of writing. Numbers outside 1 to 4 add
// no bit, so xp5 and xp0 leave the plain "pc".
TEST_F(GameManifestTest, EditionTags) {
  struct Case {
    std::vector<std::string> key_files;
    GameKind kind;
    const char* tag;
  } cases[] = {
      {{}, GameKind::kNormal, "pc"},
      {{"xp1.key"}, GameKind::kNormal, "x1"},
      {{"xp3.key", "xp1.key"}, GameKind::kNormal, "x13"},
      {{"xp2.key", "xp4.key"}, GameKind::kNormal, "x24"},
      {{"xp4.key", "xp3.key", "xp2.key", "xp1.key"}, GameKind::kNormal, "x1234"},
      {{"XP2.KEY"},
       GameKind::kNormal,
       "x2"},  // names count without case, as on the game's platform
      {{"xp5.key", "xp0.key"}, GameKind::kNormal, "pc"},
      {{"xp1.key"}, GameKind::kServerOnly, "pc"},  // a dedicated server has no expansions
  };
  for (const Case& c : cases) {
    // Each case needs its own updater: the mask is remembered in the context, and the key files of
    // one case would count in the next.
    test_support::InstalledUpdater updater(c.kind);
    for (const std::string& file : c.key_files) updater.install.game().WriteFile(file, "key");
    EXPECT_EQ(GetEditionTag(updater.context), c.tag) << ::testing::PrintToString(c.key_files);
    // Entered only after GetEditionTag, which looks in the current folder. From here
    // EditionTagOfFolder can find the key files only through the path it is given.
    test_support::TempFolder elsewhere(/*enter=*/true);
    EXPECT_EQ(
        EditionTagOfFolder(updater.install.folder(), updater.context.install.ServerOnlyInstall),
        c.tag)
        << ::testing::PrintToString(c.key_files);
  }
}

// A second look at the folder would find both key files and give "x13"; the unchanged "x1" shows
// that the stored mask was used.
TEST_F(GameManifestTest, TheEditionIsLookedForOnce) {
  install_.game().WriteFile("xp1.key", "key");
  EXPECT_EQ(GetEditionTag(context_), "x1");
  install_.game().WriteFile("xp3.key", "key");
  EXPECT_EQ(GetEditionTag(context_), "x1");
}

// The manifest "xq_pc_english.txt" newest version "1.04" and its archive's
// checksum file, as the tests' patch host serves them.
constexpr char kManifest[] =
    "LatestGameVersion = 1.04\r\n"
    "Site = ftp://Mirror.Example/patches\r\n"
    "Site = http://127.0.0.1/zarnoth\r\n";
// Lower case, unlike the manifest above, because the text is lower-cased as a whole before the
// sites are read; the values change along with the keys.
const std::vector<std::string> kSites = {"ftp://mirror.example/patches",
                                         "http://127.0.0.1/zarnoth"};
// The blanks, the line end and the capitals are there to be removed: the expected checksum below
// is the same text trimmed and lower-cased.
constexpr char kChecksumText[] = "  0123456789ABCDEF0123456789ABCDEF\r\n";
constexpr char kChecksum[] = "0123456789abcdef0123456789abcdef";

// The log has no "Reading file" line for the manifest itself, which shows that the server's answer
// was used. The checksum still comes over HTTP: 103 is below 104, and three-digit versions have no
// heads to compare.
TEST_F(GameManifestTest, AnsweredByThePatchVersionServer) {
  test_support::PatchHost host({.ftp = false});
  host.WriteFile("zarnoth/xq_pc_english.txt", kManifest);
  host.WriteFile("zarnoth/xq_pc_english_from103_to104.md5", kChecksumText);
  GameInfo info;
  ASSERT_TRUE(HttpGetLatestGameInfo(context_, "english", "1.03", info));
  EXPECT_EQ(info.newest_version, "1.04");
  EXPECT_EQ(info.patch_archive_name, "xq_pc_english_from103_to104.zip");
  EXPECT_EQ(info.archive_checksum, kChecksum);
  EXPECT_EQ(info.sites, kSites);
  EXPECT_EQ(ui_.log, Lines({
                         {Line("Retrieving game patch information", kWhite)},
                         test_support::AnsweredQueryLines(),
                         {Line("Using Version Info from Patch Version Server", kYellow),
                          Line("Connecting... 127.0.0.1", kWhite),
                          Line("Reading file: /zarnoth/xq_pc_english_from103_to104.md5", kYellow),
                          Line("Downloading  xq_pc_english_from103_to104.md5", kWhite)},
                     }));
}

// With no version server the manifest and then the checksum are read over HTTP, in that order, and
// the values equal those of the answered case.
TEST_F(GameManifestTest, FetchedOverHttpWhenTheServerDoesNotAnswer) {
  test_support::PatchHost host({.ftp = false, .version_server = false});
  host.WriteFile("zarnoth/xq_pc_english.txt", kManifest);
  host.WriteFile("zarnoth/xq_pc_english_from103_to104.md5", kChecksumText);
  GameInfo info;
  ASSERT_TRUE(HttpGetLatestGameInfo(context_, "english", "1.03", info));
  EXPECT_EQ(info.archive_checksum, kChecksum);
  EXPECT_EQ(info.sites, kSites);
  EXPECT_EQ(
      ui_.log,
      Lines({
          {Line("Retrieving game patch information", kWhite)},
          test_support::RefusedQueryLines(),
          {Line("No Response from Patch Version Server. Doing an HTTP get.", kYellow),
           Line("Connecting... 127.0.0.1", kWhite),
           Line("Reading file: /zarnoth/xq_pc_english.txt", kYellow),
           Line("Downloading  xq_pc_english.txt", kWhite), Line("Connecting... 127.0.0.1", kWhite),
           Line("Reading file: /zarnoth/xq_pc_english_from103_to104.md5", kYellow),
           Line("Downloading  xq_pc_english_from103_to104.md5", kWhite)},
      }));
}

// The same patch host, once with the version server answering and once with
// a server on its port that stays silent, on the program's own timing.
TEST_F(GameManifestTest, SameValuesWhetherTheServerAnswersOrStaysSilent) {
  test_support::PatchHost host({.ftp = false});
  host.WriteFile("zarnoth/xq_pc_english.txt", kManifest);
  host.WriteFile("zarnoth/xq_pc_english_from103_to104.md5", kChecksumText);
  // The waits are measured below, so the clock has to follow real time here.
  clock_.real_time = true;
  {
    // The timeout belongs to the state shared with the version queries, so it is changed under
    // that state's mutex.
    MutexLock lock(context_.version_replies.state->mutex);
    // Longer than the 3000 ms that thirty polls take, so that the polls running out, and not the
    // receive timing out, ends the wait for the silent server.
    context_.version_replies.state->receive_timeout_ms = 3200;
  }

  GameInfo answered;
  ASSERT_TRUE(HttpGetLatestGameInfo(context_, "english", "1.03", answered));
  const uint64_t answered_wait = clock_.NowMilliseconds();

  // The real version server has to give up its port before the silent one can take its place.
  host.StopVersionServer();
  test_support::ScriptedUdpServer silent(std::nullopt, "127.0.0.1");
  GameInfo fetched;
  ASSERT_TRUE(HttpGetLatestGameInfo(context_, "english", "1.03", fetched));
  // The clock runs on through both calls, so the first wait is taken off to leave the second
  // alone.
  const uint64_t silent_wait = clock_.NowMilliseconds() - answered_wait;

  EXPECT_EQ(fetched.newest_version, answered.newest_version);
  EXPECT_EQ(fetched.patch_archive_name, answered.patch_archive_name);
  EXPECT_EQ(fetched.archive_checksum, answered.archive_checksum);
  EXPECT_EQ(fetched.sites, answered.sites);
  EXPECT_EQ(answered.archive_checksum, kChecksum);
  // A single request for thirty polls: polling waits for the answer and does not ask again. The
  // request ends in the name that GameManifestRequestName builds.
  EXPECT_EQ(silent.Requests(), (std::vector<std::string>{"KXUSpc_english"}));
  // Thirty polls of 100 ms, then HTTP; an answer ends the wait early.
  EXPECT_LT(answered_wait, 3000u);
  EXPECT_EQ(silent_wait, 3000u);
  // The receive timeout of 3200 ms outlasts the polls by 200 ms, so a query may still be running
  // here. It has to end before the server and the context are destroyed.
  EXPECT_TRUE(WaitForVersionQueries(context_, 10000));
}

// The version pairs and installations that decide the archive's name and
// whether its checksum is fetched.
TEST_F(GameManifestTest, ArchiveAndChecksumByVersions) {
  // The expected archive also names the checksum file put on the host, so a wrongly built name
  // fails twice: in the comparison and in the fetch.
  struct Case {
    const char* name;
    std::vector<std::string> key_files;
    GameKind kind;
    std::string language;
    std::string installed;
    std::string manifest;  // written under the edition's manifest name
    std::string archive;
    bool checksum_fetched;
  } cases[] = {
      {"an older installation",
       {},
       GameKind::kNormal,
       "english",
       "1.03",
       "latestgameversion = 1.04\n",
       "xq_pc_english_from103_to104.zip",
       true},
      {"equal versions",
       {},
       GameKind::kNormal,
       "english",
       "1.03",
       "latestgameversion = 1.03\n",
       "xq_pc_english_from103_to103.zip",
       false},
      {"a newer installation",
       {},
       GameKind::kNormal,
       "english",
       "1.05",
       "latestgameversion = 1.04\n",
       "xq_pc_english_from105_to104.zip",
       false},
      {"four digits, first differs",
       {},
       GameKind::kNormal,
       "english",
       "1.0.3.1",
       "latestgameversion = 2.0.0.1\n",
       "xq_pc_english_from1031_to2001.zip",
       false},
      {"four digits, second differs",
       {},
       GameKind::kNormal,
       "english",
       "1.0.3.1",
       "latestgameversion = 1.1.0.0\n",
       "xq_pc_english_from1031_to1100.zip",
       false},
      {"four digits, heads equal",
       {},
       GameKind::kNormal,
       "english",
       "1.0.3.1",
       "latestgameversion = 1.0.3.2\n",
       "xq_pc_english_from1031_to1032.zip",
       true},
      {"the beta client compares no heads",
       {},
       GameKind::kBetaClient,
       "beta",
       "1.0.3.1",
       "latestgameversion = 2.0.0.1\n",
       "xq_pc_beta_from1031_to2001.zip",
       true},
      {"expansions",
       {"xp1.key", "xp3.key"},
       GameKind::kNormal,
       "english",
       "1.03",
       "latestgameversion = 1.04\n",
       "xq_x13_english_from103_to104.zip",
       true},
      {"a dedicated server",
       {"xp1.key"},
       GameKind::kServerOnly,
       "server",
       "1.03",
       "latestgameversion = 1.04\n",
       "xq_pc_server_from103_to104.zip",
       true},
      {"no newest version",
       {},
       GameKind::kNormal,
       "english",
       "1.03",
       "site = a\n",
       "xq_pc_english_from103_to.zip",
       false},
  };
  test_support::PatchHost host({.ftp = false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation for each case, so that neither key files nor the remembered edition
    // mask carry over. The host is shared, and a manifest of the same name is simply written anew.
    test_support::InstalledUpdater updater(c.kind);
    AppContext& context = updater.context;
    for (const std::string& file : c.key_files) updater.install.game().WriteFile(file, "key");
    // This first call fixes the edition mask, so it has to follow the writing of the key files.
    const std::string tag = GetEditionTag(context);
    host.WriteFile("zarnoth/" + GameManifestFileName(tag, c.language), c.manifest);
    // Written for every case, even where no fetch is expected: an empty checksum then means that
    // the file was not asked for, not that it was missing.
    host.WriteFile("zarnoth/" + ChecksumFileName(c.archive), kChecksumText);

    GameInfo info;
    EXPECT_TRUE(HttpGetLatestGameInfo(context, c.language, c.installed, info))
        << ::testing::PrintToString(updater.ui.log);
    EXPECT_EQ(info.patch_archive_name, c.archive);
    EXPECT_EQ(info.archive_checksum, c.checksum_fetched ? kChecksum : "");
  }
}

TEST_F(GameManifestTest, SitesInTextOrder) {
  // HTTP is off, so the manifest can only come from the version server. That suffices because the
  // versions are equal and no checksum is needed.
  test_support::PatchHost host({.http = false, .ftp = false});
  host.WriteFile("zarnoth/xq_pc_english.txt",
                 "site = ftp://one.example\n"
                 "latestgameversion = 1.03\n"
                 "site two.example\n"
                 "site = http://two.example/patches\n"
                 "site = three.example\n");
  GameInfo info;
  // An entry from before the call has to stay in front, since the sites are appended and the list
  // is not cleared. The manifest's line without "=" adds nothing.
  info.sites = {"earlier"};
  ASSERT_TRUE(HttpGetLatestGameInfo(context_, "english", "1.03", info));
  EXPECT_EQ(info.sites, (std::vector<std::string>{"earlier", "ftp://one.example",
                                                  "http://two.example/patches", "three.example"}));
}

// The two cases stop at the two HTTP fetches in turn: the first has no manifest; the second has
// one, whose step from 103 to 104 then calls for the absent checksum file.
TEST_F(GameManifestTest, FailuresEndTheCallInRed) {
  struct Case {
    const char* name;
    bool manifest;
    bool checksum;
    std::string error;
  } cases[] = {
      {"no manifest", false, false, "Can not find patch file: /zarnoth/xq_pc_english.txt"},
      {"no checksum file", true, false,
       "Can not find patch file: /zarnoth/xq_pc_english_from103_to104.md5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, with no version server, so that the manifest has to be fetched
    // over HTTP.
    test_support::PatchHost host({.ftp = false, .version_server = false});
    if (c.manifest) host.WriteFile("zarnoth/xq_pc_english.txt", kManifest);
    // The context and its log are shared by the cases, so the lines of the previous one are
    // dropped.
    ui_.log.clear();
    GameInfo info;
    EXPECT_FALSE(HttpGetLatestGameInfo(context_, "english", "1.03", info));
    // The error has to be the last line: nothing more is logged once a fetch has failed.
    EXPECT_EQ(ui_.log.back(), Line(c.error, kRed));
  }
}

}  // namespace
}  // namespace ravelin
