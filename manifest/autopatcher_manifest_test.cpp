/*
 * Tests the manifest parser on literal texts, then the purge and the whole fetch. The parser tests
 * need no server. The purge runs on a recording cache put into the services, and the fetch tests
 * start a local patch host whose HTTP, FTP and version server parts can be switched off, which
 * forces the source under test. One manifest text and its expected values serve several tests, and
 * the log lines are compared along with the values.
 */
#include "manifest/autopatcher_manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "manifest/manifest_syntax.h"
#include "manifest/manifest_test_support.h"
#include "net/http_transfer.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/patch_host.h"

namespace ravelin {
namespace {

using test_support::Line;
using test_support::Lines;

// A manifest as a publisher writes it: mixed case, CR LF line ends, a
// comment and the keys in an order of its own.
constexpr char kManifest[] =
    "[Autopatcher]\r\n"
    "LatestStubVersion = 1.0.0.7\r\n"
    "LatestAutopatcherVersion = 1.2.0.31\r\n"
    "Ravelin.ne_ = 0123456789ABCDEF0123456789ABCDEF\r\n"
    "Kestrel.ex_ = 11111111111111111111111111111111\r\n"
    "Patchw32.dl_ = 22222222222222222222222222222222\r\n"
    "Unzip32.dl_ = 33333333333333333333333333333333\r\n"
    "Patchw32.dll = 44444444444444444444444444444444\r\n"
    "Unzip32.dll = 55555555555555555555555555555555\r\n"
    "LatestFrenchConfigVersion = 3\r\n"
    "LatestEnglishConfigVersion = 7\r\n"
    "LatestEnglishConfigMD5 = 66666666666666666666666666666666\r\n";

// Filled by position, so the entries must follow the order of the fields in AutopatcherInfo, not
// that of the lines above. The values are in lower case because the text is lowered before
// parsing, and the configuration version is the English 7, not the French 3.
const AutopatcherInfo kManifestInfo = {
    "1.2.0.31",
    "1.0.0.7",
    "0123456789abcdef0123456789abcdef",
    "11111111111111111111111111111111",
    "22222222222222222222222222222222",
    "33333333333333333333333333333333",
    "44444444444444444444444444444444",
    "55555555555555555555555555555555",
    "7",
    "66666666666666666666666666666666",
};

TEST(ReadAutopatcherManifestTest, ReadsTheTenValues) {
  EXPECT_EQ(ReadAutopatcherManifest(LowerCaseManifest(kManifest), "english"), kManifestInfo);
  // The language word counts without case, like the rest of the keys.
  EXPECT_EQ(ReadAutopatcherManifest(LowerCaseManifest(kManifest), "English"), kManifestInfo);
}

// Expects just two values. The French version is found, but no French checksum is given, so that
// field stays empty like the others.
TEST(ReadAutopatcherManifestTest, MissingAndMisspelledKeysLeaveTheirValuesEmpty) {
  AutopatcherInfo expected;
  expected.latest_stub_version = "1.0.0.7";
  expected.config_version = "3";
  // The updater's version must be followed by a space; "=" directly after
  // the key does not count.
  EXPECT_EQ(ReadAutopatcherManifest("latestautopatcherversion=1.2.0.31\n"
                                    "lateststubversion = 1.0.0.7\n"
                                    "latestfrenchconfigversion = 3\n",
                                    "french"),
            expected);
}

TEST(ReadAutopatcherManifestTest, TheLibraryKeysAreTold) {
  // "patchw32.dl_" and "patchw32.dll" share their first eleven letters; each
  // finds its own line whichever comes first.
  const AutopatcherInfo info =
      ReadAutopatcherManifest("patchw32.dll = expanded\npatchw32.dl_ = compressed\n", "english");
  // The text has the two lines in the opposite order to the one in which the parser asks for them.
  EXPECT_EQ(info.patch_library_archive_checksum, "compressed");
  EXPECT_EQ(info.patch_library_checksum, "expanded");
}

// A URL cache with entries, which records what it is asked to delete.
class RecordingUrlCache : public UrlCache {
 public:
  // Returns a copy, so a caller can delete entries while it walks the list.
  std::vector<std::string> EntryUrls() override { return urls; }
  bool DeleteEntry(const std::string& url, uint32_t& error_code) override {
    // Recorded before the outcome is looked up: `deleted` holds the attempts, including those that
    // then fail.
    deleted.push_back(url);
    auto failure = failures.find(url);
    if (failure == failures.end()) return true;
    error_code = failure->second;
    return false;
  }

  std::vector<std::string> urls;
  // Maps a URL to the error code that its deletion gives; a URL not listed here is deleted
  // successfully.
  std::map<std::string, uint32_t> failures;
  std::vector<std::string> deleted;
};

class AutopatcherManifestTest : public test_support::ManifestTest {};

TEST_F(AutopatcherManifestTest, PurgeDeletesThePatchHostsEntriesOnly) {
  RecordingUrlCache cache;
  // The second entry has the right folder on another host and the third has the right host with
  // another folder. Neither may be touched, as host and folder must both match.
  cache.urls = {
      "http://127.0.0.1/zarnoth/xq_pc_autopatch.txt",
      "http://example.test/zarnoth/xq_pc_autopatch.txt",
      "http://127.0.0.1/other/file.txt",
      "http://127.0.0.1/zarnoth/xq_pc_english.txt",
  };
  cache.failures["http://127.0.0.1/zarnoth/xq_pc_english.txt"] = 5;
  // The cache goes into the services before the context is built from them. It is declared before
  // the context and so outlives it.
  AppServices services = install_.Services(ui_, clock_);
  services.url_cache = &cache;
  AppContext context(services);
  install_.Attach(context);
  // The purge reports through debug lines, which this test compares below.
  context.flags.Debug = true;
  PurgeCachedUpdaterInfo(context);
  // The URL whose deletion fails is listed too, since it was attempted.
  EXPECT_EQ(cache.deleted, (std::vector<std::string>{
                               "http://127.0.0.1/zarnoth/xq_pc_autopatch.txt",
                               "http://127.0.0.1/zarnoth/xq_pc_english.txt",
                           }));
  EXPECT_EQ(ui_.log,
            (std::vector<test_support::RecordingUserInterface::LogEntry>{
                Line("Deleting previously cached updater info", kYellow),
                Line("Deleting Cache Entry: http://127.0.0.1/zarnoth/xq_pc_autopatch.txt", kYellow),
                Line("Cache Entry Deleted", kYellow),
                Line("Deleting Cache Entry: http://127.0.0.1/zarnoth/xq_pc_english.txt", kYellow),
                Line("Delete Cache Entry Failed: 5", kRed),
            }));
}

// The same manifest, once answered by the version server and once fetched
// over HTTP because nothing answers on its port; the server's silence is not
// worth a line of its own.
TEST_F(AutopatcherManifestTest, TheManifestFromEitherSource) {
  using Entry = test_support::RecordingUserInterface::LogEntry;
  // Each case switches off the other source, so a success proves where the text came from: without
  // HTTP only the version server can answer, and without the version server the query is refused
  // and the download follows.
  struct Case {
    const char* name;
    test_support::PatchHost::Options host;
    std::vector<Entry> after_the_opening_lines;
  } cases[] = {
      {"answered by the patch version server",
       {.http = false, .ftp = false},
       test_support::AnsweredQueryLines()},
      {"fetched over HTTP",
       {.ftp = false, .version_server = false},
       Lines({
           test_support::RefusedQueryLines(),
           {Line("Connecting... 127.0.0.1", kWhite),
            Line("Reading file: /zarnoth/xq_pc_autopatch.txt", kYellow),
            Line("Downloading  xq_pc_autopatch.txt", kWhite)},
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::PatchHost host(c.host);
    host.WriteFile("zarnoth/xq_pc_autopatch.txt", kManifest);
    // The log is shared by the cases and is compared as a whole.
    ui_.log.clear();
    AutopatcherInfo info;
    ASSERT_TRUE(HttpGetLatestAutopatcherInfo(context_, "english", info));
    EXPECT_EQ(info, kManifestInfo);
    EXPECT_EQ(ui_.log, Lines({
                           {Line("Deleting previously cached updater info", kYellow),
                            Line("Retrieving autopatcher version information", kWhite)},
                           c.after_the_opening_lines,
                       }));
  }
}

// An answer is taken as it is, even when it lacks values that the file on
// the web server has.
TEST_F(AutopatcherManifestTest, AnAnswerLackingKeysIsUsedAsItIs) {
  // The host's own version server is off, so the scripted one below can answer in its place, while
  // the complete manifest stays available over HTTP.
  test_support::PatchHost host({.ftp = false, .version_server = false});
  host.WriteFile("zarnoth/xq_pc_autopatch.txt", kManifest);
  test_support::ScriptedUdpServer server(std::string("KXSU") + "LatestStubVersion = 1.0.0.8\n",
                                         "127.0.0.1");
  AutopatcherInfo info;
  ASSERT_TRUE(HttpGetLatestAutopatcherInfo(context_, "english", info));
  AutopatcherInfo expected;
  expected.latest_stub_version = "1.0.0.8";
  // Had the missing values been filled in from the web server, the updater's version and the
  // checksums would not be empty here.
  EXPECT_EQ(info, expected);
  // One request was enough: the first answer ended the query.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"KXUSpc_autopatch"}));
  EXPECT_EQ(ui_.log.back(), Line("Received version information from patch server.", kYellow));
}

// The version server is off throughout, so each case reaches the HTTP download and fails there.
TEST_F(AutopatcherManifestTest, HttpFailuresEndTheCallInRed) {
  struct Case {
    const char* name;
    std::string body;  // empty: no file
    std::string error;
  } cases[] = {
      {"no file", "", "Can not find patch file: /zarnoth/xq_pc_autopatch.txt"},
      {"over the cap", std::string(kMaxTextDownload + 1, 'a'),
       "The file /zarnoth/xq_pc_autopatch.txt is larger than 1048576 bytes."},
  };
  test_support::PatchHost host({.ftp = false, .version_server = false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without a file has to come first: the host lives through the loop, and a file
    // written to it stays.
    if (!c.body.empty()) host.WriteFile("zarnoth/xq_pc_autopatch.txt", c.body);
    ui_.log.clear();
    // Filled beforehand, so that the comparison after the call shows that a failure leaves it
    // alone.
    AutopatcherInfo info = kManifestInfo;
    EXPECT_FALSE(HttpGetLatestAutopatcherInfo(context_, "english", info));
    EXPECT_EQ(info, kManifestInfo);
    // Only the last two lines are compared: the debug line naming the failed step, then the error
    // in red. The lines of the purge and the refused query come before them.
    const std::vector<test_support::RecordingUserInterface::LogEntry> tail(ui_.log.end() - 2,
                                                                           ui_.log.end());
    EXPECT_EQ(tail,
              (std::vector<test_support::RecordingUserInterface::LogEntry>{
                  Line("HttpGetLatestAutopatcherInfo -> HttpGetFileContents failed.", kYellow),
                  Line(c.error, kRed),
              }));
  }
}

}  // namespace
}  // namespace ravelin
