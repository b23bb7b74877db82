/*
 * Checks the answer of IsUserInternetConnected together with the exact log it writes, line by line
 * with colours. The tests shape the machine around the call: network interfaces, host name, hosts
 * entries, environment and registry settings. Tests that add an interface take the path that pings
 * the patch host; those that add none take the path through the autodial setting and the machine's
 * own address. Since whole logs are compared, a reworded, added or reordered message fails here
 * even when the answer stays right.
 */
#include "net/connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/private_network.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using Log = std::vector<Entry>;

// Debug lines are expected in yellow and user errors in red, each with the line end that the log
// adds.
Entry Debug(const std::string& line) { return {line + "\r\n", kYellow}; }
Entry Red(const std::string& line) { return {line + "\r\n", kRed}; }

const Entry kNotDetected = Red("A connection to the Internet was not detected.");
const Entry kHoldShift =
    Red("You can hold down SHIFT while clicking the Update button, to try and force a "
        "connection.");
// Follows a failed ping, where the system did report a connection; kNotDetected belongs to the
// path where it reported none.
const Entry kNotDetectedOrDown =
    Red("A connection to the Internet was not detected, or the patch server may be down.");

// Both spellings are listed because environment names are case-sensitive on Linux, so each one is
// a setting of its own.
const char* const kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

class ConnectionTest : public test_support::InstalledGameTest {
 protected:
  ConnectionTest() {
    // The proxy of the machine that runs the tests stays out of them.
    for (const char* name : kProxyVariables) {
      no_proxy_.push_back(std::make_unique<test_support::ScopedEnvironment>(name, ""));
    }
  }

  // Stores the value that the dial-up check reads. A test that never calls this covers the missing
  // setting, which is logged differently from one that is 0.
  void SetAutodial(uint32_t setting) {
    ASSERT_TRUE(context_.registry
                    .SetValue(RegistryRoot::kCurrentUser,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                              "EnableAutodial", RegistryValue::Dword(setting))
                    .ok());
  }

  // Held by the fixture, so that the overrides last through the whole test body.
  std::vector<std::unique_ptr<test_support::ScopedEnvironment>> no_proxy_;
  // A test that needs another patch host sets the same variable in a local object, which goes
  // before this one does.
  test_support::ScopedEnvironment patch_host_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
};

// The lines of a ping of the patch host that answered within `timeout`,
// after a report of a LAN connection; the delay is the one the log shows.
Log AnsweredPing(const Log& log, uint32_t timeout) {
  // The real delay varies from run to run, so it is read back from the log under test. If no such
  // line was written it stays 0, and the caller's comparison then fails on the missing line.
  uint32_t delay = 0;
  for (const Entry& entry : log) {
    // The prefix is 17 characters long. From "Delay Returned = 3\r\n" the number read is 3, as
    // stoul stops at the "\r".
    if (entry.text.rfind("Delay Returned = ", 0) == 0) delay = std::stoul(entry.text.substr(17));
  }
  // A delay equal to the timeout already counts as a failed ping, so the comparison is strict.
  EXPECT_LT(delay, timeout);
  // A delay up to 10 is logged without its number: 3 gives "Delay <= 10", while 25 gives "Delay =
  // 25". The "Delay Returned" line carries the number in both cases.
  return {
      Debug("InternetGetConnectedState returned true."),
      Debug("A LAN connection was detected."),
      Debug("Connection type determined?"),
      {"Pinging:  127.0.0.1\r\n", kWhite},
      delay <= 10 ? Debug("Delay <= 10") : Debug("Delay = " + std::to_string(delay)),
      Debug("Delay Returned = " + std::to_string(delay)),
      Debug("User's Timeout Setting = " + std::to_string(timeout)),
      Debug("Successful ping. A connection to the Internet was detected."),
  };
}

TEST_F(ConnectionTest, ALanConnectionAndThePatchHostAnswers) {
  test_support::LanInterface lan("198.18.0.1/15");
  EXPECT_EQ(IsUserInternetConnected(context_), 1);
  EXPECT_EQ(ui_.log, AnsweredPing(ui_.log, 1000));

  ui_.log.clear();
  // Without Debug only the white "Pinging" line is left, as it is a message to the user.
  context_.flags.Debug = false;
  EXPECT_EQ(IsUserInternetConnected(context_), 1);
  EXPECT_EQ(ui_.log, (Log{{"Pinging:  127.0.0.1\r\n", kWhite}}));
}

// A name that does not resolve leaves no "Pinging" line, and the delay returned is the timeout
// itself. That is not below the timeout, so the answer is 0.
TEST_F(ConnectionTest, APatchHostThatCannotBeResolved) {
  test_support::LanInterface lan("198.18.0.1/15");
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "nowhere.test");
  struct Case {
    const char* setting;  // nullptr: not stored
    const char* timeout;
  };
  // Too small a setting is raised and text that is no number is replaced: "100" and "abc" both
  // give 500, while "2500" is kept. The case without a setting must stay first, because the loop
  // never removes a stored one.
  const Case kCases[] = {{nullptr, "1000"}, {"100", "500"}, {"abc", "500"}, {"2500", "2500"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting ? c.setting : "not stored");
    if (c.setting) install_.SetSetting("Ping Timeout", c.setting);
    ui_.log.clear();
    EXPECT_EQ(IsUserInternetConnected(context_), 0);
    EXPECT_EQ(ui_.log, (Log{
                           Debug("InternetGetConnectedState returned true."),
                           Debug("A LAN connection was detected."),
                           Debug("Connection type determined?"),
                           Debug(std::string("Delay Returned = ") + c.timeout),
                           Debug(std::string("Timeout = ") + c.timeout),
                           Debug("Ping failed. The user either isn't connected, the patch server "
                                 "may be down, or the Ping Timeout value is set too small."),
                           kNotDetectedOrDown,
                       }));
  }
}

TEST_F(ConnectionTest, LostEchoesCountAsTheTimeout) {
  test_support::LanInterface lan("198.18.0.1/15");
  // The address lies inside the test interface's network, but nothing there answers. Unlike an
  // unresolved name it is really pinged, so the "Pinging" and "Delay" lines appear.
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "198.18.0.9");
  install_.SetSetting("Ping Timeout", "500");
  EXPECT_EQ(IsUserInternetConnected(context_), 0);
  EXPECT_EQ(ui_.log, (Log{
                         Debug("InternetGetConnectedState returned true."),
                         Debug("A LAN connection was detected."),
                         Debug("Connection type determined?"),
                         {"Pinging:  198.18.0.9\r\n", kWhite},
                         Debug("Delay = 500"),
                         Debug("Delay Returned = 500"),
                         Debug("Timeout = 500"),
                         Debug("Ping failed. The user either isn't connected, the patch server "
                               "may be down, or the Ping Timeout value is set too small."),
                         kNotDetectedOrDown,
                     }));
}

TEST_F(ConnectionTest, EveryKindOfConnectionIsNamedInItsOrder) {
  test_support::LanInterface lan("198.18.0.1/16");
  // A virtual link named ppp0 stands for the modem. Its peer is brought up too, since a veth end
  // has no carrier while the other end is down.
  test_support::CommandResult modem = test_support::RunCommand(
      "ip link add ppp0 type veth peer name ppp0peer && ip addr add 198.19.0.1/16 dev ppp0 && "
      "ip link set ppp0peer up && ip link set ppp0 up");
  ASSERT_EQ(modem.status, 0) << modem.output;
  // One variable is set per pass, so each spelling must be enough by itself to report a proxy.
  for (const char* proxy : kProxyVariables) {
    SCOPED_TRACE(proxy);
    test_support::ScopedEnvironment proxy_setting(proxy, "http://198.18.0.7:3128");
    ui_.log.clear();
    EXPECT_EQ(IsUserInternetConnected(context_), 1);
    Log expected = AnsweredPing(ui_.log, 1000);
    // Index 2 is just behind the LAN line and before "Connection type determined?", which gives
    // the order LAN, modem, proxy.
    expected.insert(expected.begin() + 2, {Debug("A Modem connection was detected."),
                                           Debug("A Proxy connection was detected.")});
    EXPECT_EQ(ui_.log, expected);
  }
  // Removing one end of a veth pair removes its peer as well.
  test_support::RunCommand("ip link del ppp0");
}

TEST_F(ConnectionTest, NoConnectionAndAnAutodialThatIsMissingOrOn) {
  // Must run before the first SetAutodial, as this call covers the setting that is not there at
  // all.
  EXPECT_EQ(IsUserInternetConnected(context_), 0);
  EXPECT_EQ(ui_.log, (Log{
                         Debug("InternetGetConnectedState returned false."),
                         Debug("Couldn't find autodialer setting."),
                         kNotDetected,
                         kHoldShift,
                     }));

  // Values other than 1 count as on too: 2 gives the same log.
  for (uint32_t setting : {1u, 2u}) {
    SetAutodial(setting);
    ui_.log.clear();
    EXPECT_EQ(IsUserInternetConnected(context_), 0);
    EXPECT_EQ(ui_.log, (Log{
                           Debug("InternetGetConnectedState returned false."),
                           Debug("IsUserInternetConnected found autodialer state."),
                           Debug("Autodialer is on."),
                           kNotDetected,
                           kHoldShift,
                       }));
  }
}

// A front end without the window's SHIFT key says after message 2132 how it
// forces a connection; where the message is not shown, neither is its line.
TEST_F(ConnectionTest, AFrontEndsOwnWayToForceAConnectionFollowsTheShiftAdvice) {
  // The hint is white, not red like the advice before it, and is no debug line: it also shows with
  // Debug off.
  const Entry kHint = {"In this front end, --force-connection does the same.\r\n", kWhite};
  ui_.force_connection_hint = "In this front end, --force-connection does the same.";
  context_.flags.Debug = false;
  EXPECT_EQ(IsUserInternetConnected(context_), 0);
  EXPECT_EQ(ui_.log, (Log{kNotDetected, kHoldShift, kHint}));

  SetAutodial(1);
  context_.flags.Debug = true;
  ui_.log.clear();
  EXPECT_EQ(IsUserInternetConnected(context_), 0);
  EXPECT_EQ(ui_.log, (Log{
                         Debug("InternetGetConnectedState returned false."),
                         Debug("IsUserInternetConnected found autodialer state."),
                         Debug("Autodialer is on."),
                         kNotDetected,
                         kHoldShift,
                         kHint,
                     }));

  // With autodial off and a host name that does not resolve, the red message comes without the
  // SHIFT advice, so the hint must be missing as well.
  SetAutodial(0);
  test_support::SetHostName("lonely-pc");
  ui_.log.clear();
  EXPECT_EQ(IsUserInternetConnected(context_), 0);
  EXPECT_EQ(ui_.log, (Log{
                         Debug("InternetGetConnectedState returned false."),
                         Debug("IsUserInternetConnected found autodialer state."),
                         Debug("Autodialer is not enabled."),
                         Debug("gethostname did NOT find a connection"),
                         kNotDetected,
                     }));
}

// Without a connection and without autodial, the machine's own address
// decides: an address that is not loopback counts as a network.
TEST_F(ConnectionTest, NoConnectionAndTheMachinesOwnAddress) {
  // Autodial must be stored as 0 here; missing or on, it would end the check before the address is
  // looked at.
  SetAutodial(0);
  struct Case {
    const char* host_name;
    const char* address;  // nullptr: the name does not resolve
    int connected;
  };
  const Case kCases[] = {
      {"gaming-pc", "198.18.0.5", 1},
      {"loopback-pc", "127.0.0.1", 0},
      {"debian-pc", "127.0.1.1", 0},
      {"lonely-pc", nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host_name);
    test_support::SetHostName(c.host_name);
    if (c.address) test_support::AddHostsEntry(c.address, c.host_name);
    ui_.log.clear();
    EXPECT_EQ(IsUserInternetConnected(context_), c.connected);
    Log expected = {
        Debug("InternetGetConnectedState returned false."),
        Debug("IsUserInternetConnected found autodialer state."),
        Debug("Autodialer is not enabled."),
    };
    // A failed lookup has no address to show, so the "attempt found IP" line is missing and the
    // debug line ends without one.
    if (!c.address) {
      expected.push_back(Debug("gethostname did NOT find a connection"));
      expected.push_back(kNotDetected);
    } else if (c.connected) {
      expected.push_back(Debug(std::string("gethostname attempt found IP: ") + c.address));
      expected.push_back(Debug(std::string("gethostname found a connection: ") + c.address));
    } else {
      expected.push_back(Debug(std::string("gethostname attempt found IP: ") + c.address));
      expected.push_back(Debug(std::string("gethostname did NOT find a connection") + c.address));
      expected.push_back(kNotDetected);
    }
    EXPECT_EQ(ui_.log, expected);
  }
}

}  // namespace
}  // namespace ravelin
