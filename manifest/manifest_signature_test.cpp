#include "manifest/manifest_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checksum/publisher_signature.h"
#include "install/registry_access.h"
#include "manifest/autopatcher_manifest.h"
#include "manifest/game_manifest.h"
#include "manifest/manifest_test_support.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/patch_host.h"
#include "tests/support/test_key_pair.h"

namespace ravelin {
namespace {

using test_support::Line;
using Entry = test_support::RecordingUserInterface::LogEntry;

using KeyPair = test_support::TestKeyPair;

const KeyPair& Publisher() {
  static const KeyPair* pair = new KeyPair;
  return *pair;
}
const KeyPair& Stranger() {
  static const KeyPair* pair = new KeyPair;
  return *pair;
}

constexpr char kManifest[] =
    "[Autopatcher]\r\n"
    "LatestStubVersion = 1.0.0.7\r\n"
    "Patchw32.dll = 44444444444444444444444444444444\r\n";
constexpr char kFile[] = "xq_pc_autopatch.txt";

std::string Signed(const std::string& text, int64_t time, const KeyPair& by = Publisher(),
                   const char* file = kFile) {
  return SignManifest(text, file, time, by.secret_key);
}

// Each text judged by an updater with the publisher's key (and another
// one), with the newest time it accepted before; the text left for the
// readers is always the manifest without its signature line.
TEST(JudgeManifestTest, TakesOnlyATextThePublisherSignedNoOlderThanTheLastOne) {
  const std::vector<Ed25519PublicKey> keys = {Stranger().public_key, Publisher().public_key};
  std::string altered = Signed(kManifest, 1000);
  altered[altered.find("1.0.0.7") + 6] = '8';
  struct Case {
    const char* name;
    std::string text;
    int64_t newest_accepted;
    ManifestVerdict verdict;
    std::string left;
  } cases[] = {
      {"signed", Signed(kManifest, 1000), 0, {"", 1000}, kManifest},
      // An HTTP text download ends in a "\n" of its own.
      {"fetched over HTTP", Signed(kManifest, 1000) + "\n", 0, {"", 1000}, kManifest},
      {"as new as the last one", Signed(kManifest, 1000), 1000, {"", 1000}, kManifest},
      {"newer than the last one", Signed(kManifest, 1001), 1000, {"", 1001}, kManifest},
      {"older than the last one", Signed(kManifest, 999), 1000, {kManifestReplayed, 0}, kManifest},
      {"unsigned", kManifest, 0, {"no signature", 0}, kManifest},
      {"signed by another key",
       Signed(kManifest, 1000, Stranger()) + "\n",
       0,
       {"", 1000},
       kManifest},
      {"altered",
       altered,
       0,
       {"signature does not match", 0},
       std::string(kManifest).replace(std::string(kManifest).find("1.0.0.7") + 6, 1, "8")},
      {"signed for another manifest",
       Signed(kManifest, 1000, Publisher(), "xq_x1_english.txt"),
       0,
       {"signature does not match", 0},
       kManifest},
      {"a signature line that does not parse",
       std::string(kManifest) + "ravelin-signature 12 zz\n",
       0,
       {"signature does not match", 0},
       kManifest},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeManifest(c.text, kFile, keys, c.newest_accepted), c.verdict);
    EXPECT_EQ(c.text, c.left);
  }

  // With the publisher's key alone, another key's signature does not match.
  std::string text = Signed(kManifest, 1000, Stranger());
  EXPECT_EQ(JudgeManifest(text, kFile, {Publisher().public_key}, 0),
            (ManifestVerdict{"signature does not match", 0}));
}

// Without keys nothing is refused, and the readers still never see a
// signature line.
TEST(JudgeManifestTest, WithoutKeysEveryTextIsTakenWithoutItsSignatureLine) {
  for (std::string text : {Signed(kManifest, 5), Signed(kManifest, 5) + "\n",
                           Signed(kManifest, 5, Stranger(), "xq_other.txt")}) {
    EXPECT_EQ(JudgeManifest(text, kFile, {}, 100), ManifestVerdict{});
    EXPECT_EQ(text, kManifest);
  }
  // A text without the line stays as it came, the "\n" of a download too.
  std::string plain = std::string(kManifest) + "\n";
  EXPECT_EQ(JudgeManifest(plain, kFile, {}, 0), ManifestVerdict{});
  EXPECT_EQ(plain, std::string(kManifest) + "\n");
}

class TakeManifestTest : public test_support::ManifestTest {
 protected:
  void SetUp() override { context_.publisher_keys = {Publisher().public_key}; }

  std::string Recorded(const std::string& name) {
    std::string text;
    if (!ReadRegString(context_, ManifestTimesKey(context_), name, text)) return "<none>";
    return text;
  }
};

// The newest publication time taken is kept per manifest name, across
// contexts (runs), and only once a manifest was taken.
TEST_F(TakeManifestTest, RecordsTheTimeOfEachTakenManifestAndRefusesOlderOnes) {
  std::string text = Signed(kManifest, 2000);
  ASSERT_TRUE(TakeManifest(context_, kFile, ManifestSource::kHttp, text));
  EXPECT_EQ(text, kManifest);
  EXPECT_EQ(Recorded(kFile), "2000");
  EXPECT_EQ(Recorded("xq_pc_english.txt"), "<none>");

  // Another manifest has a time of its own.
  text = Signed(kManifest, 100, Publisher(), "xq_pc_english.txt");
  EXPECT_TRUE(TakeManifest(context_, "xq_pc_english.txt", ManifestSource::kHttp, text));
  EXPECT_EQ(Recorded("xq_pc_english.txt"), "100");
  EXPECT_EQ(ui_.log, std::vector<Entry>{});

  // A refused manifest leaves the record as it was.
  text = Signed(kManifest, 3000, Stranger());
  EXPECT_FALSE(TakeManifest(context_, kFile, ManifestSource::kVersionServer, text));
  text = Signed(kManifest, 1999);
  EXPECT_FALSE(TakeManifest(context_, kFile, ManifestSource::kHttp, text));
  EXPECT_EQ(Recorded(kFile), "2000");
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         Line("Refused the manifest xq_pc_autopatch.txt from the patch version "
                              "server: signature does not match",
                              kRed),
                         Line("Refused the manifest xq_pc_autopatch.txt from the patch host: "
                              "older than the manifest accepted before",
                              kRed),
                     }));

  // The next run of the updater knows the time.
  AppContext next(install_.Services(ui_, clock_));
  install_.Attach(next);
  next.publisher_keys = {Publisher().public_key};
  text = Signed(kManifest, 1999);
  EXPECT_FALSE(TakeManifest(next, kFile, ManifestSource::kHttp, text));
  text = Signed(kManifest, 2000);
  EXPECT_TRUE(TakeManifest(next, kFile, ManifestSource::kHttp, text));
  text = Signed(kManifest, 2500);
  EXPECT_TRUE(TakeManifest(next, kFile, ManifestSource::kHttp, text));
  EXPECT_EQ(Recorded(kFile), "2500");
}

// A record that is no time counts as none: it never refuses a manifest.
TEST_F(TakeManifestTest, ARecordThatIsNoTimeCountsAsNone) {
  for (const char* record : {"", "soon", "-5", "12x", "99999999999999999999999"}) {
    SCOPED_TRACE(record);
    ASSERT_TRUE(WriteRegString(context_, ManifestTimesKey(context_), kFile, record));
    EXPECT_EQ(NewestAcceptedManifestTime(context_, kFile), 0);
    std::string text = Signed(kManifest, 7);
    EXPECT_TRUE(TakeManifest(context_, kFile, ManifestSource::kHttp, text));
  }
}

// Without keys nothing is recorded and nothing is told.
TEST_F(TakeManifestTest, WithoutKeysNothingIsRecorded) {
  context_.publisher_keys.clear();
  std::string text = Signed(kManifest, 2000, Stranger());
  EXPECT_TRUE(TakeManifest(context_, kFile, ManifestSource::kHttp, text));
  EXPECT_EQ(text, kManifest);
  EXPECT_EQ(Recorded(kFile), "<none>");
  EXPECT_EQ(ui_.log, std::vector<Entry>{});
}

// A forged answer sent from the version server's address counts as no
// answer: the manifest comes over HTTP, signed, and is what the updater
// reads; the refusal is told in red.
TEST_F(TakeManifestTest, AForgedAnswerFallsBackToTheSignedManifestOverHttp) {
  test_support::PatchHost host({.ftp = false, .version_server = false});
  host.WriteFile(std::string("zarnoth/") + kFile, Signed(kManifest, 10));
  test_support::ScriptedUdpServer forger(
      "KXSU" + Signed("LatestStubVersion = 9.9.9.9\r\nPatchw32.dll = "
                      "99999999999999999999999999999999\r\n",
                      20, Stranger()),
      "127.0.0.1");
  AutopatcherInfo info;
  ASSERT_TRUE(HttpGetLatestAutopatcherInfo(context_, "english", info));
  EXPECT_EQ(info.latest_stub_version, "1.0.0.7");
  EXPECT_EQ(context_.accepted_patch_library_checksum, "44444444444444444444444444444444");
  EXPECT_EQ(Recorded(kFile), "10");
  const std::vector<Entry> expected_tail = {
      Line("Received version information from patch server.", kYellow),
      Line("Refused the manifest xq_pc_autopatch.txt from the patch version server: signature "
           "does not match",
           kRed),
      Line("Connecting... 127.0.0.1", kWhite),
      Line("Reading file: /zarnoth/xq_pc_autopatch.txt", kYellow),
      Line("Downloading  xq_pc_autopatch.txt", kWhite),
  };
  ASSERT_GE(ui_.log.size(), expected_tail.size());
  EXPECT_EQ(std::vector<Entry>(ui_.log.end() - expected_tail.size(), ui_.log.end()), expected_tail);
}

// An HTTP manifest that fails its check fails the step as an unreadable
// one does; the game manifest's reader tells the same.
TEST_F(TakeManifestTest, ARefusedHttpManifestFailsTheStep) {
  test_support::PatchHost host({.ftp = false, .version_server = false});
  host.WriteFile(std::string("zarnoth/") + kFile, kManifest);
  host.WriteFile("zarnoth/xq_pc_english.txt",
                 Signed("LatestGameVersion = 1.04\r\nsite = http://127.0.0.1/patches\r\n", 10,
                        Publisher(), "xq_pc_autopatch.txt"));
  AutopatcherInfo info;
  info.latest_stub_version = "kept";
  EXPECT_FALSE(HttpGetLatestAutopatcherInfo(context_, "english", info));
  EXPECT_EQ(info.latest_stub_version, "kept");
  EXPECT_EQ(context_.accepted_patch_library_checksum, "");
  EXPECT_EQ(
      ui_.log.back(),
      Line("Refused the manifest xq_pc_autopatch.txt from the patch host: no signature", kRed));

  GameInfo game;
  EXPECT_FALSE(HttpGetLatestGameInfo(context_, "English", "1.03", game));
  EXPECT_EQ(game.sites, std::vector<std::string>{});
  EXPECT_EQ(ui_.log.back(),
            Line("Refused the manifest xq_pc_english.txt from the patch host: signature does not "
                 "match",
                 kRed));
  EXPECT_EQ(Recorded("xq_pc_english.txt"), "<none>");
}

}  // namespace
}  // namespace ravelin
