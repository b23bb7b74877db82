/*
 * Tests SystemIcmpEcho against real kernel sockets, in throwaway network namespaces instead of the
 * machine's own network. Each scenario runs on a helper thread that enters a new namespace, sets
 * it up while it still has its rights, drops the raw socket right where the case calls for it, and
 * only then sends the echo. Failed setup steps throw, and the thread that runs them turns the
 * exception into a test failure. The tests need the privilege to create namespaces and change
 * network settings.
 */
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_descriptor_posix.h"
#include "tests/support/private_network.h"

namespace ravelin {
namespace {

// The result is in network byte order, ready for sin_addr.s_addr.
uint32_t Address(const char* text) {
  in_addr address{};
  if (inet_pton(AF_INET, text, &address) != 1) throw std::invalid_argument(text);
  return address.s_addr;
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The explicit flush pushes the value to the kernel here, so a refused write or a file that did
// not open is reported; the destructor would drop the error silently.
void WriteSetting(const std::string& path, const std::string& value) {
  std::ofstream file(path);
  file << value << '\n';
  Check(static_cast<bool>(file.flush()), "writing " + path);
}

// Runs `body` on a thread of its own inside a fresh network namespace with
// only loopback up, so that the settings it changes end with it. ICMP
// datagram sockets are refused there, as the system does by default, unless
// `open_datagram_sockets`. Threads that `body` starts share its namespace.
void RunInOwnNetwork(bool open_datagram_sockets, const std::function<void()>& body) {
  std::thread runner([&] {
    try {
      // This must come before any socket is opened, because a socket stays in the namespace it was
      // created in. Only the calling thread moves, so the rest of the test program keeps its
      // network.
      Check(unshare(CLONE_NEWNET) == 0, "unshare");
      FileDescriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      ifreq request{};
      std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
      Check(ioctl(control.get(), SIOCGIFFLAGS, &request) == 0, "flags of lo");
      request.ifr_flags |= IFF_UP;
      Check(ioctl(control.get(), SIOCSIFFLAGS, &request) == 0, "bringing lo up");
      // The range holds group ids and includes both ends, so "0 0" admits group 0 alone.
      if (open_datagram_sockets) WriteSetting("/proc/sys/net/ipv4/ping_group_range", "0 0");
      body();
    } catch (const std::exception& failure) {
      // An exception that left the thread function would end the whole process.
      ADD_FAILURE() << failure.what();
    }
  });
  runner.join();
}

// The calling thread may no longer open raw sockets; threads it starts
// afterwards inherit that.
void GiveUpRawSockets() {
  // Version 3 spreads the capability bits over two 32-bit blocks, hence the array of two below;
  // pid 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  Check(syscall(SYS_capget, &header, data) == 0, "capget");
  // CAP_NET_RAW is 13, so this clears bit 13 (mask 0x2000) of block 0.
  data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  Check(syscall(SYS_capset, &header, data) == 0, "capset");
}

// The two ways to an echo: a raw socket, the fallback when the system grants
// no datagram socket; and the datagram socket, which is taken first, here
// with raw sockets out of reach so that nothing else could answer.
enum class EchoPath { kRaw, kDatagram };

std::string PathName(const ::testing::TestParamInfo<EchoPath>& info) {
  return info.param == EchoPath::kRaw ? "RawSocket" : "DatagramSocket";
}

class IcmpEchoTest : public ::testing::TestWithParam<EchoPath> {
 protected:
  // `prepare` runs before the right is dropped, so it can open raw sockets itself. Capabilities
  // belong to a thread, so one started in `prepare` keeps the right while `test` runs without it.
  void RunOnPath(const std::function<void()>& prepare, const std::function<void()>& test) {
    RunInOwnNetwork(GetParam() == EchoPath::kDatagram, [&] {
      prepare();
      if (GetParam() == EchoPath::kDatagram) GiveUpRawSockets();
      test();
    });
  }
};

// Every TEST_P runs once per path, under names such as
// Paths/IcmpEchoTest.TheMachineAnswersOnLoopback/RawSocket.
INSTANTIATE_TEST_SUITE_P(Paths, IcmpEchoTest,
                         ::testing::Values(EchoPath::kRaw, EchoPath::kDatagram), PathName);

TEST_P(IcmpEchoTest, TheMachineAnswersOnLoopback) {
  RunOnPath([] {},
            [] {
              EchoResult result = SystemIcmpEcho().SendEcho(Address("127.0.0.1"), 5000);
              EXPECT_TRUE(result.replied);
              EXPECT_TRUE(result.status.ok()) << result.status.message();
            });
}

// Adds big-endian 16-bit words, folds carries back in and inverts. An echo request with identifier
// 0x1234 and sequence 1 sums 0x0800 + 0x1234 + 0x0001 = 0x1A35, giving 0xE5CA. An odd last byte
// would be left out; the messages here have 8.
uint16_t Checksum(const std::vector<uint8_t>& message) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < message.size(); i += 2) sum += message[i] << 8 | message[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> IcmpMessage(uint8_t type, uint16_t identifier, uint16_t sequence,
                                 bool good_checksum = true) {
  std::vector<uint8_t> message = {type,
                                  0,
                                  0,
                                  0,
                                  static_cast<uint8_t>(identifier >> 8),
                                  static_cast<uint8_t>(identifier),
                                  static_cast<uint8_t>(sequence >> 8),
                                  static_cast<uint8_t>(sequence)};
  // The checksum is taken while its own two bytes are still zero. The XOR flips some bits but not
  // all, so the damaged value can't pass: 0xE5CA becomes 0xBF90.
  uint16_t checksum = static_cast<uint16_t>(Checksum(message) ^ (good_checksum ? 0 : 0x5A5A));
  message[2] = static_cast<uint8_t>(checksum >> 8);
  message[3] = static_cast<uint8_t>(checksum);
  return message;
}

// Plays the host 127.0.0.1 while the machine's own answers to echoes are
// off: takes the first echo request sent to it and answers with near misses
// (from another address, to another request, a damaged reply, a request),
// then, when `answer`, with the true reply. Listens from construction on.
class EchoImpostor {
 public:
  explicit EchoImpostor(bool answer)
      : listener_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {
    Check(static_cast<bool>(listener_), "raw socket");
    WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
    // Started last, when the listener is open and the kernel's answers are off; a request sent
    // right after construction waits in the socket's queue.
    thread_ = std::thread([this, answer] { Run(answer); });
  }
  // Joining first keeps listener_ open for as long as Run uses it.
  ~EchoImpostor() { thread_.join(); }

 private:
  void Run(bool answer) {
    try {
      uint16_t identifier = 0;
      uint16_t sequence = 0;
      for (;;) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        // The limit of 10 seconds turns a missing request into a failure instead of a hang.
        Check(poll(&waiting, 1, 10000) == 1, "no echo request came");
        uint8_t packet[1500];
        ssize_t size = recv(listener_.get(), packet, sizeof packet, 0);
        // A raw IPv4 socket delivers the IP header too: at least 20 bytes, plus 8 of ICMP.
        Check(size >= 28, "recv");
        // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes.
        const uint8_t* icmp = packet + (packet[0] & 0x0F) * 4;
        if (icmp[0] != 8) continue;
        identifier = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
        sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
        break;
      }
      const uint32_t other_source = Address("127.0.0.2");
      Send(other_source, IcmpMessage(0, identifier, sequence));
      // The cast wraps sequence 65535 to 0, which still differs from the one asked for.
      Send(0, IcmpMessage(0, identifier, static_cast<uint16_t>(sequence + 1)));
      Send(0, IcmpMessage(0, static_cast<uint16_t>(identifier + 1), sequence));
      Send(0, IcmpMessage(0, identifier, sequence, /*good_checksum=*/false));
      Send(0, IcmpMessage(8, identifier, sequence));
      if (answer) Send(0, IcmpMessage(0, identifier, sequence));
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
  }

  // From `source` (0: the machine's own choice, 127.0.0.1) to 127.0.0.1.
  void Send(uint32_t source, const std::vector<uint8_t>& message) {
    // A new socket for each message, so that a bound source does not carry over to the next. The
    // kernel puts the IP header in front.
    FileDescriptor sender(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    Check(static_cast<bool>(sender), "raw socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (source != 0) {
      address.sin_addr.s_addr = source;
      Check(bind(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    }
    address.sin_addr.s_addr = Address("127.0.0.1");
    Check(sendto(sender.get(), message.data(), message.size(), 0,
                 reinterpret_cast<sockaddr*>(&address),
                 sizeof address) == static_cast<ssize_t>(message.size()),
          "sendto");
  }

  FileDescriptor listener_;
  std::thread thread_;
};

// With `answer`, the near misses arrive first, so a client that gave up at one of them would fail;
// without it, accepting any of them would set `replied`.
TEST_P(IcmpEchoTest, OnlyTheReplyToThisVeryRequestCounts) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "answered" : "only near misses");
    std::unique_ptr<EchoImpostor> impostor;
    RunOnPath([&] { impostor = std::make_unique<EchoImpostor>(answer); },
              [&] {
                EchoResult result =
                    SystemIcmpEcho().SendEcho(Address("127.0.0.1"), answer ? 5000 : 300);
                EXPECT_EQ(result.replied, answer);
                EXPECT_TRUE(result.status.ok()) << result.status.message();
                // Joins the impostor's thread before the runner ends, so its failures are recorded
                // within this test.
                impostor.reset();
              });
  }
}

TEST_P(IcmpEchoTest, SilentUnreachableAndBroadcastDestinations) {
  struct Case {
    const char* address;
    const char* status;  // empty: sent, no reply
  };
  const Case kCases[] = {
      {"198.18.0.9", ""},
      {"198.19.255.255", "sending an ICMP echo to 198.19.255.255: Permission denied"},
      {"203.0.113.5", "sending an ICMP echo to 203.0.113.5: Network is unreachable"},
  };
  std::unique_ptr<test_support::LanInterface> lan;
  RunOnPath([&] { lan = std::make_unique<test_support::LanInterface>("198.18.0.1/15"); },
            [&] {
              for (const Case& c : kCases) {
                SCOPED_TRACE(c.address);
                EchoResult result = SystemIcmpEcho().SendEcho(Address(c.address), 300);
                EXPECT_FALSE(result.replied);
                EXPECT_EQ(result.status.message(), c.status);
              }
              lan.reset();
            });
}

// Linux refuses a datagram ICMP socket with "Permission denied" and a raw one with "Operation not
// permitted", so the expected text shows that the raw fallback was tried as well.
TEST(IcmpEchoWithoutRightsTest, NeitherSocketIsGranted) {
  RunInOwnNetwork(/*open_datagram_sockets=*/false, [] {
    GiveUpRawSockets();
    EchoResult result = SystemIcmpEcho().SendEcho(Address("127.0.0.1"), 300);
    EXPECT_FALSE(result.replied);
    EXPECT_EQ(result.status.message(), "opening an ICMP socket: Operation not permitted");
  });
}

}  // namespace
}  // namespace ravelin
