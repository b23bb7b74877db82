/*
 * Checks how the ping timeout is read and what PingHost returns and logs. Some tests send real
 * echoes, to loopback or into a private network, and can only bound the delay or expect the
 * timeout. Others pass a ScriptedEcho in place of the context's echo service, which fixes every
 * round trip and records the requests, so averages and waits can be compared exactly. The recorded
 * log is shared by the cases of a test, so loops that compare it clear it first.
 */
#include "net/ping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/network_state.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/private_network.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

class PingTest : public test_support::InstalledGameTest {};

TEST_F(PingTest, PingTimeoutSetting) {
  struct Case {
    const char* setting;  // nullptr: not stored
    uint32_t timeout;
    int32_t signed_timeout;
  };
  // "499" and "500" sit on either side of the floor. Negative settings split the two readings:
  // -400 reads unsigned as 4294967296 - 400 = 4294966896, but signed it is raised to 500. The last
  // two rows are held at the ends of the 32-bit range before that step.
  const Case kCases[] = {
      {nullptr, 1000, 1000},
      {"1000", 1000, 1000},
      {"750", 750, 750},
      {"500", 500, 500},
      {"499", 500, 500},
      {"100", 500, 500},
      {"abc", 500, 500},
      {"", 500, 500},
      {" \t+1200ms", 1200, 1200},
      {"-1", 4294967295u, 500},
      {"-400", 4294966896u, 500},
      {"99999999999", 2147483647u, 2147483647},
      {"-99999999999", 2147483648u, 500},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting ? c.setting : "not stored");
    if (c.setting) {
      install_.SetSetting("Ping Timeout", c.setting);
    } else {
      // Removes the value so that the default of 1000 applies, which differs from the 500 that
      // unreadable text such as "abc" gives.
      install_.DeleteValue(install_.settings_key(), "Ping Timeout");
    }
    EXPECT_EQ(ReadPingTimeout(context_), c.timeout);
    EXPECT_EQ(ReadSignedPingTimeout(context_), c.signed_timeout);
  }
  EXPECT_TRUE(ui_.log.empty());
}

// The line that PingHost writes for an average delay.
Entry DelayLine(uint32_t delay) {
  return delay <= 10 ? Entry{"Delay <= 10\r\n", kYellow}
                     : Entry{"Delay = " + std::to_string(delay) + "\r\n", kYellow};
}

TEST_F(PingTest, TheBareHostIsPinged) {
  test_support::AddHostsEntry("127.0.0.1", "mirror.example.test");
  struct Case {
    const char* site;
    const char* host;
  };
  // Both slashes end the host, with or without a scheme. "127.1" is a short form of a dotted
  // address, and the log shows it as written, not expanded.
  const Case kCases[] = {
      {"http://127.0.0.1/zarnoth", "127.0.0.1"},
      {"ftp://127.0.0.1/pub/x", "127.0.0.1"},
      {"127.0.0.1\\path", "127.0.0.1"},
      {"127.1", "127.1"},
      {"mirror.example.test", "mirror.example.test"},
      {"http://mirror.example.test/zarnoth/patches", "mirror.example.test"},
      {"ftp://mirror.example.test\\pub", "mirror.example.test"},
      {"https://127.0.0.1/zarnoth", "127.0.0.1"},
      {"https://mirror.example.test\\zarnoth", "mirror.example.test"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.site);
    ui_.log.clear();
    // The real delay is not known beforehand, so the expected log line is built from the value
    // returned.
    const uint32_t delay = PingHost(context_, c.site, 2);
    EXPECT_LT(delay, 1000u) << "the machine answers on loopback";
    EXPECT_EQ(ui_.log, (std::vector<Entry>{{"Pinging:  " + std::string(c.host) + "\r\n", kWhite},
                                           DelayLine(delay)}));
  }
}

// Hosts that cannot be measured take the ping timeout, silently.
TEST_F(PingTest, UnknownHostsMeasureAsTheTimeout) {
  // 700 is neither the default of 1000 nor the floor of 500, so a result of 700 shows that the
  // setting was used.
  install_.SetSetting("Ping Timeout", "700");
  const char* const kSites[] = {
      "http://nowhere.test/zarnoth",
      "nowhere.test",
      "0",
      "0.0.0.0",
      "ftp://0.0.0.0/pub",
      "",
      // Only a leading scheme is stripped cleanly: "xhttp:/" goes, and the
      // rest is cut at its first "/", which leaves nothing.
      "xhttp://127.0.0.1",
  };
  for (const char* site : kSites) {
    EXPECT_EQ(PingHost(context_, site, 2), 700u) << site;
  }
  EXPECT_TRUE(ui_.log.empty());
}

// A port is no part of a host name or a dotted address, so a site that
// names one cannot be measured and takes the ping timeout. A dotted address
// with a port reads as no address (255.255.255.255, to which the system sends
// no echo), so its "Pinging: " line still shows.
TEST_F(PingTest, ASiteWithAPortMeasuresAsTheTimeout) {
  // The name itself can be resolved, so the timeout measured below is owed to the port alone.
  test_support::AddHostsEntry("127.0.0.1", "mirror.example.test");
  install_.SetSetting("Ping Timeout", "700");
  EXPECT_EQ(PingHost(context_, "http://mirror.example.test:8080/zarnoth", 2), 700u);
  EXPECT_EQ(PingHost(context_, "ftp://mirror.example.test:2121/pub", 2), 700u);
  EXPECT_TRUE(ui_.log.empty());
  EXPECT_EQ(PingHost(context_, "http://127.0.0.1:8080/zarnoth", 2), 700u);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"Pinging:  127.0.0.1:8080\r\n", kWhite},
                                         {"Delay = 700\r\n", kYellow}}));
}

// An echo service that answers from a script and notes what it was asked.
class ScriptedEcho : public IcmpEcho {
 public:
  // The defaulted comparison lets the test compare whole lists of requests. The address is kept as
  // text, which makes a failure readable.
  struct Request {
    std::string address;
    uint32_t timeout_ms;
    bool operator==(const Request&) const = default;
  };

  // The script needs one result for each echo sent, because SendEcho takes the front of the queue
  // without checking that one is left.
  explicit ScriptedEcho(std::deque<EchoResult> results) : results_(std::move(results)) {}

  EchoResult SendEcho(uint32_t address, uint32_t timeout_ms) override {
    requests.push_back({DottedAddressText(address), timeout_ms});
    EchoResult result = results_.front();
    results_.pop_front();
    return result;
  }

  std::vector<Request> requests;

 private:
  std::deque<EchoResult> results_;
};

EchoResult Reply(uint32_t milliseconds) { return {true, milliseconds, Status::Ok()}; }
// Sent but unanswered, so the status is Ok; Unsent carries an error instead. Pinger::Echo looks
// only at the replied flag, so both count as the timeout.
EchoResult Lost() { return {false, 0, Status::Ok()}; }
EchoResult Unsent() {
  return {false, 0,
          Status::Error(StatusCode::kOther, "sending an ICMP echo: Network is unreachable")};
}

TEST_F(PingTest, TheAverageOfTheEchoesAndLostOnesCountAsTheTimeout) {
  struct Case {
    const char* setting;
    int echoes;
    std::deque<EchoResult> script;
    uint32_t delay;
  };
  // A lost echo counts in full: (1000 + 20) / 2 = 510. Fractions are dropped, so 85 / 2 gives 42,
  // and 0 echoes still send one. In the last row the sum is 8589934590, too large for 32 bits, and
  // its half is 4294967295 again.
  const Case kCases[] = {
      {"1000", 2, {Reply(3), Reply(6)}, 4},
      {"1000", 1, {Reply(10)}, 10},
      {"1000", 1, {Reply(11)}, 11},
      {"1000", 2, {Reply(40), Reply(45)}, 42},
      {"1000", 0, {Reply(30)}, 30},
      {"1000", 2, {Lost(), Reply(20)}, 510},
      {"1000", 2, {Reply(20), Unsent()}, 510},
      {"600", 2, {Lost(), Lost()}, 600},
      {"-1", 2, {Lost(), Lost()}, 4294967295u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.setting << ", " << c.echoes << " echoes");
    install_.SetSetting("Ping Timeout", c.setting);
    const uint32_t timeout = ReadPingTimeout(context_);
    ui_.log.clear();
    // Takes a copy of the script, so c.script keeps its size and still tells below how many
    // requests to expect.
    ScriptedEcho echo(c.script);
    EXPECT_EQ(PingHost(context_, "http://198.18.0.9/zarnoth", c.echoes, echo), c.delay);
    // The wait and the value counted can differ: with "-1" each echo waits at most 60000 ms but
    // counts as 4294967295.
    EXPECT_EQ(echo.requests,
              std::vector<ScriptedEcho::Request>(
                  c.script.size(),
                  ScriptedEcho::Request{"198.18.0.9", std::min(timeout, kLongestEchoWait)}));
    EXPECT_EQ(ui_.log,
              (std::vector<Entry>{{"Pinging:  198.18.0.9\r\n", kWhite}, DelayLine(c.delay)}));
  }
}

TEST_F(PingTest, OnlyThePingLineWithoutDebug) {
  // Without the flag the delay line is dropped, while the "Pinging: " line and the result stay the
  // same.
  context_.flags.Debug = false;
  ScriptedEcho echo({Reply(25)});
  EXPECT_EQ(PingHost(context_, "ftp://198.18.0.9/pub", 1, echo), 25u);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"Pinging:  198.18.0.9\r\n", kWhite}}));
}

TEST_F(PingTest, AnEchoNobodyAnswersCountsAsTheTimeout) {
  test_support::LanInterface lan("198.18.0.1/15");
  install_.SetSetting("Ping Timeout", "500");
  EXPECT_EQ(PingHost(context_, "198.18.0.9", 1), 500u);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"Pinging:  198.18.0.9\r\n", kWhite},
                                         {"Delay = 500\r\n", kYellow}}));
}

}  // namespace
}  // namespace ravelin
