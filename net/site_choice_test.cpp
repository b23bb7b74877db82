/*
 * Checks the choice of a site at two levels. The table test feeds scripted delays and results to
 * the callback overload, so that the order of attempts can be compared as a string of letters. The
 * other two tests call the overload that takes file names: one with an empty list, one with real
 * pings and transfers on loopback addresses.
 */
#include "net/site_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net/transfer_test_support.h"
#include "tests/support/private_network.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

class SiteChoiceTest : public test_support::TransferTest {};

// Sites "a", "b", "c", ... with scripted delays and download results; each
// download of a site takes the next of its results (0 once they run out).
TEST_F(SiteChoiceTest, RankingFallbackAndRetries) {
  struct Case {
    const char* name;
    std::vector<int32_t> delays;
    std::map<std::string, std::vector<DownloadResult>> results;
    bool abort_after_first = false;
    bool expected;
    // One letter for each download call: in "a retry twice moves on", b (delay 10) goes first and
    // uses up both tries, then a succeeds, giving "bba".
    std::string attempts;
  } cases[] = {
      {"one site is never pinged and retried once", {-99}, {{"a", {-1, -1}}}, false, false, "aa"},
      {"one site that fails for good is tried once", {-99}, {{"a", {0, 1}}}, false, false, "a"},
      {"one site succeeds on its retry", {-99}, {{"a", {-1, 1}}}, false, true, "aa"},
      {"equal delays keep the list order", {50, 20, 20}, {}, false, false, "bca"},
      {"a success ends the attempts", {50, 20, 20}, {{"c", {1}}}, false, true, "bc"},
      {"a retry twice moves on", {30, 10}, {{"b", {-1, -1}}, {"a", {1}}}, false, true, "bba"},
      {"sites at the timeout are skipped after the first",
       {1000, 1000, 999},
       {{"c", {0}}, {"a", {1}}},
       false,
       false,
       "c"},
      {"the fastest is tried even at the timeout", {1000, 4000}, {{"a", {1}}}, false, true, "a"},
      {"an abort stops after the first attempt", {5, 10}, {}, true, false, "a"},
  };
  // No row sets a ping timeout, so the table needs the fixture's to be above 50, or a would be
  // missing from "bca", and at most 1000, or a and b would follow "c".
  for (const Case& c : cases) {
    std::vector<std::string> sites;
    for (size_t i = 0; i < c.delays.size(); ++i) sites.push_back(std::string(1, char('a' + i)));
    // A copy, since the download callback removes results as it hands them out and the rows are
    // const.
    std::map<std::string, std::vector<DownloadResult>> results = c.results;
    std::string attempts;
    int measured = 0;
    // The rows share one context and one log, so an abort or a line left by one row would show up
    // in the next.
    context_.flags.AbortFlag = false;
    ui_.log.clear();
    bool done = DownloadFromClosestSite(
        context_, sites,
        [&](std::string_view site) {
          ++measured;
          return c.delays[site[0] - 'a'];
        },
        [&](std::string_view site) {
          attempts += site;
          if (c.abort_after_first) context_.flags.AbortFlag = true;
          // A site without scripted results gets an empty queue here and so answers 0, which is
          // final and earns no retry.
          std::vector<DownloadResult>& queue = results[std::string(site)];
          if (queue.empty()) return DownloadResult{0};
          DownloadResult result = queue.front();
          queue.erase(queue.begin());
          return result;
        });
    EXPECT_EQ(done, c.expected) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    // A lone site is downloaded before the code reaches the log line about the closest server or
    // any measurement.
    if (sites.size() == 1) {
      EXPECT_EQ(measured, 0) << c.name;
      EXPECT_TRUE(ui_.log.empty()) << c.name;
    } else {
      EXPECT_EQ(ui_.log.front(), (Entry{"Determining the closest server to use.\r\n", kWhite}))
          << c.name;
    }
  }
}

TEST_F(SiteChoiceTest, NoSitesIsAnFtpFailure) {
  // The empty list ends the call before any ping, so these two lines are the whole log.
  EXPECT_FALSE(DownloadFromClosestSite(context_, "a.zip", "temp\\a.zip", {}, ""));
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"FTP Failure.\r\n", kRed},
                                         {"No available sites were listed.\r\n", kRed}}));
}

TEST_F(SiteChoiceTest, PingsRealSitesAndFallsBackToTheNextThatAnswers) {
  test_support::FaultyHttpServer empty_mirror;  // answers 404 to everything
  const std::string body = Bytes(3000);
  host_.WriteFile("zarnoth/xq_a.zip", body);
  // An unanswered ping then measures 500, and since 500 < 500 is false the fallback loop passes
  // that site over.
  install_.SetSetting("Ping Timeout", "500");
  const std::vector<std::string> sites = {"http://nowhere.test/zarnoth", "http://127.0.0.2/zarnoth",
                                          "ftp://127.0.0.1/zarnoth"};
  ASSERT_TRUE(
      DownloadFromClosestSite(context_, "xq_a.zip", "temp\\xq_a.zip", sites, Md5Lower(body)));
  EXPECT_TRUE(install_.game().ReadFile("temp/xq_a.zip") == body);
  std::vector<std::string> connects;
  for (const Entry& entry : ui_.log) {
    if (entry.text.starts_with("Connecting... ")) connects.push_back(entry.text);
  }
  // The name that does not resolve measures the timeout: never tried.
  EXPECT_EQ(connects, (std::vector<std::string>{"Connecting... 127.0.0.2\r\n",
                                                "Connecting... 127.0.0.1\r\n"}));
  EXPECT_EQ(ui_.log.front(), (Entry{"Determining the closest server to use.\r\n", kWhite}));
  // The second log line already belongs to the second site, so the name that does not resolve
  // wrote no "Pinging" line.
  EXPECT_EQ(ui_.log[1], (Entry{"Pinging:  127.0.0.2\r\n", kWhite}));
}

}  // namespace
}  // namespace ravelin
