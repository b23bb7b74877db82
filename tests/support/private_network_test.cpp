/*
 * Checks from inside the namespaces that the isolation other network tests rely on holds. The
 * tests cover ports and routes, process ownership, name lookup and the LAN interface, and they
 * need the main() that calls EnterPrivateNetwork first. Hosts entries and the host name are not
 * put back afterwards; they last as long as the namespaces.
 */
#include "tests/support/private_network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/run_command.h"

namespace ravelin::test_support {
namespace {

// Returns the first IPv4 answer as dotted text, or an empty string when the lookup fails.
std::string Resolve(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* answer = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &answer) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(answer);
  return text;
}

TEST(PrivateNetworkTest, LoopbackTakesPrivilegedPortsAndNothingElseIsReachable) {
  ASSERT_TRUE(InPrivateNetwork());
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(server);

  int client = socket(AF_INET, SOCK_STREAM, 0);
  // Only loopback has a route here, so connecting fails at once with ENETUNREACH instead of
  // waiting for a timeout. Port 80 stays set from above.
  inet_pton(AF_INET, "198.51.100.7", &address.sin_addr);
  EXPECT_NE(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, ENETUNREACH);
  close(client);
}

// The test program is the first process of its namespace: when it ends, the
// system ends every server it left behind.
TEST(PrivateNetworkTest, TheTestProgramOwnsItsProcesses) { EXPECT_EQ(getpid(), 1); }

TEST(PrivateNetworkTest, HostsEntriesAndHostNameStayInside) {
  // The name must be unknown beforehand, or the second lookup would not prove that the added entry
  // answered.
  EXPECT_EQ(Resolve("patch.example.test"), "");
  AddHostsEntry("127.0.0.9", "patch.example.test");
  EXPECT_EQ(Resolve("patch.example.test"), "127.0.0.9");
  SetHostName("gaming-pc");
  char name[64] = {};
  gethostname(name, sizeof name);
  EXPECT_STREQ(name, "gaming-pc");
}

TEST(PrivateNetworkTest, LanInterfaceCarriesItsAddressWhileItLives) {
  {
    LanInterface lan("198.18.0.1/15");
    CommandResult shown = RunCommand("ip -4 -o addr show dev lan0");
    EXPECT_NE(shown.output.find("198.18.0.1/15"), std::string::npos) << shown.output;
  }
  // The inner scope has destroyed the interface by now, so `ip` finds no such device.
  EXPECT_NE(RunCommand("ip link show dev lan0").status, 0);
}

}  // namespace
}  // namespace ravelin::test_support
