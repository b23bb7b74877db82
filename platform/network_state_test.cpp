/*
 * Checks the network functions against a network that the tests set up themselves: virtual
 * interfaces, proxy variables, a host name and a hosts entry. The connection tests change one
 * condition at a time and compare both the result and the exact flag bits. They need the right to
 * add interfaces, and a place where at first loopback alone carries an address. The address tests
 * parse text and print it again, so their expectations do not depend on byte order.
 */
#include "platform/network_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/private_network.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

// Whatever proxy the machine running the tests uses stays out of them.
class NetworkStateTest : public ::testing::Test {
 protected:
  // Sets the variables to empty, which counts as no proxy, for as long as the fixture lives. The
  // unique_ptrs let the vector grow without moving the guards themselves.
  std::vector<std::unique_ptr<test_support::ScopedEnvironment>> no_proxy_ = [] {
    std::vector<std::unique_ptr<test_support::ScopedEnvironment>> cleared;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      cleared.push_back(std::make_unique<test_support::ScopedEnvironment>(name, ""));
    }
    return cleared;
  }();
};

// A veth pair for the test's lifetime: `name` with `address` (none when
// empty), up when `up`; its peer has no address.
class Veth {
 public:
  // The commands are joined with &&, so the first failure ends the chain and shows in the status.
  // The peer is brought up as well because a veth end has no carrier while its peer is down. Linux
  // allows 15 bytes for an interface name, so `name` may have 14 at most.
  Veth(const std::string& name, const std::string& address, bool up) : name_(name) {
    std::string command = "ip link add " + name + " type veth peer name " + name + "p";
    if (!address.empty()) command += " && ip addr add " + address + " dev " + name;
    if (up) command += " && ip link set " + name + "p up && ip link set " + name + " up";
    test_support::CommandResult result = test_support::RunCommand(command);
    EXPECT_EQ(result.status, 0) << result.output;
  }
  // Deleting one end removes its peer too.
  ~Veth() { test_support::RunCommand("ip link del " + name_); }

 private:
  std::string name_;
};

TEST_F(NetworkStateTest, InterfacesThatCarryAConnection) {
  struct Case {
    const char* name;
    const char* address;
    bool up;
    uint32_t flags;
  };
  const Case kCases[] = {
      {"lan0", "198.18.0.1/15", true, kConnectionLan},
      {"ppp0", "198.18.0.1/15", true, kConnectionModem},
      {"lan0", "", true, 0},                // no IPv4 address
      {"lan0", "198.18.0.1/15", false, 0},  // switched off
  };
  // Starts at a value no result can have, to show that the call sets `flags` even when it returns
  // false.
  uint32_t flags = 99;
  EXPECT_FALSE(GetConnectedState(flags)) << "loopback alone";
  EXPECT_EQ(flags, 0u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.address + (c.up ? "" : " down"));
    // Goes at the end of each round, which frees the name lan0 for a later case.
    Veth interface(c.name, c.address, c.up);
    EXPECT_EQ(GetConnectedState(flags), c.flags != 0);
    EXPECT_EQ(flags, c.flags);
  }

  Veth lan("lan0", "198.18.0.1/16", true);
  Veth modem("ppp0", "198.19.0.1/16", true);
  EXPECT_TRUE(GetConnectedState(flags));
  EXPECT_EQ(flags, kConnectionLan | kConnectionModem);
}

TEST_F(NetworkStateTest, AConfiguredProxy) {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(name);
    // Overrides one of the fixture's empty values while the other five stay empty, so each
    // variable is shown to be enough alone.
    test_support::ScopedEnvironment proxy(name, "http://198.18.0.7:3128");
    uint32_t flags = 0;
    EXPECT_FALSE(GetConnectedState(flags)) << "a proxy alone is no connection";
    EXPECT_EQ(flags, kConnectionProxy);
    test_support::LanInterface lan("198.18.0.1/15");
    EXPECT_TRUE(GetConnectedState(flags));
    EXPECT_EQ(flags, kConnectionLan | kConnectionProxy);
  }
}

TEST(NetworkNamesTest, HostNameAndLookups) {
  test_support::SetHostName("gaming-pc");
  test_support::AddHostsEntry("198.18.0.5", "gaming-pc");
  std::string name;
  ASSERT_TRUE(GetLocalHostName(name).ok());
  EXPECT_EQ(name, "gaming-pc");

  uint32_t address = 1;
  Status status = LookUpHostAddress(name, address);
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(DottedAddressText(address), "198.18.0.5");
  EXPECT_FALSE(IsLoopbackAddress(address));

  status = LookUpHostAddress("nowhere.test", address);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(address, 0u);
  // rfind from position 0 tests for a prefix; the resolver's own wording follows and may differ
  // between systems.
  EXPECT_EQ(status.message().rfind("looking up nowhere.test: ", 0), 0u) << status.message();
  // The explicit length, 9 + 1 + 5 = 15, keeps the NUL byte in the string. Cut at that byte, the
  // name would be "gaming-pc", which does resolve.
  status = LookUpHostAddress(std::string("gaming-pc\0.test", 15), address);
  EXPECT_EQ(status.message(), "looking up a host name with a NUL byte in it");
  EXPECT_EQ(address, 0u);
}

TEST(NetworkNamesTest, DottedAddresses) {
  struct Case {
    const char* text;
    const char* address;
  };
  // In a short form the last number fills all the remaining bytes: "127.1" is 127 and then 1
  // spread over three bytes, 127.0.0.1. A rejected text gives 0xFFFFFFFF, printed as
  // 255.255.255.255.
  const Case kCases[] = {
      {"198.18.0.5", "198.18.0.5"}, {"127.1", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},      {"0", "0.0.0.0"},
      {"1abc", "255.255.255.255"},  {"198.18.0.256", "255.255.255.255"},
      {"", "255.255.255.255"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DottedAddressText(ParseDottedAddress(c.text)), c.address) << c.text;
  }
  for (const char* loopback : {"127.0.0.1", "127.0.1.1", "127.255.255.254"}) {
    EXPECT_TRUE(IsLoopbackAddress(ParseDottedAddress(loopback))) << loopback;
  }
  for (const char* other : {"126.255.255.255", "128.0.0.1", "10.127.0.1"}) {
    EXPECT_FALSE(IsLoopbackAddress(ParseDottedAddress(other))) << other;
  }
}

}  // namespace
}  // namespace ravelin
