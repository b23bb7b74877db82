#pragma once

#include <string>
#include <string_view>

namespace ravelin::test_support {

// Network tests run as root of private user, network, mount, host-name and
// process namespaces: loopback is up and nothing else exists, so the servers
// of a test can take the protocols' own ports (80, 21, 5121) on 127.0.0.1,
// no test ever reaches a real host, and every server a test started ends
// with the test program, even one that crashed.

// Called first thing in main(), while the process has one thread. Outside the
// namespaces it starts the program again inside new ones (through the system's
// `unshare`) and never returns; inside, it brings loopback up, gives the
// process a private copy of the hosts file and returns. Exits with a message
// when the namespaces cannot be made.
void EnterPrivateNetwork(int argc, char** argv);

// True inside the namespaces that EnterPrivateNetwork made.
bool InPrivateNetwork();

// Makes `name` resolve to `address` (dotted IPv4) through the hosts file of
// the namespaces.
void AddHostsEntry(std::string_view address, std::string_view name);

// Sets the machine's host name inside the namespaces.
void SetHostName(const std::string& name);

// A wired network interface for the test's lifetime: a veth pair whose first
// end carries `address_with_prefix` (for example "198.18.0.1/15") and is up.
// Loopback alone does not count as a connection; this does.
class LanInterface {
 public:
  explicit LanInterface(std::string_view address_with_prefix);
  ~LanInterface();
  LanInterface(const LanInterface&) = delete;
  LanInterface& operator=(const LanInterface&) = delete;

  static constexpr char kName[] = "lan0";
};

}  // namespace ravelin::test_support
