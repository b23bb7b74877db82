#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <random>
#include <string>

#include "platform/file_descriptor_posix.h"
#include "platform/icmp_echo.h"
#include "platform/network_state.h"

namespace ravelin {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint8_t kEchoReplyType = 0;
constexpr uint8_t kEchoRequestType = 8;
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kMinimumIpHeaderSize = 20;

// The one's-complement sum of big-endian 16-bit words, complemented: the
// checksum of IP and ICMP. Over a message that carries its checksum it is 0.
uint16_t InternetChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t ReadBigEndian16(const uint8_t* data) {
  return static_cast<uint16_t>(data[0] << 8 | data[1]);
}

// Identifier and sequence number of a request. The identifier is drawn at
// random so that echoes of other programs on this machine, which a raw socket
// sees as well, are not taken for ours; the sequence number tells our own
// requests apart.
struct EchoIdentity {
  uint16_t identifier;
  uint16_t sequence;
};

EchoIdentity NextIdentity() {
  static std::atomic<uint16_t> next_sequence{1};
  thread_local std::mt19937 generator{std::random_device{}()};
  return {static_cast<uint16_t>(generator()), next_sequence.fetch_add(1)};
}

// The unprivileged ICMP datagram socket when the system grants it; otherwise
// a raw socket, which needs the right to use one.
// The caller owns the descriptor.
Status OpenEchoSocket(int& fd, bool& datagram) {
  fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  datagram = fd >= 0;
  if (fd < 0) fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return PosixError("opening an ICMP socket", errno);
  return Status::Ok();
}

// The ICMP message inside what the socket received: a datagram socket hands
// over the ICMP message alone, a raw socket the whole IP packet, whose
// checksum nobody has checked yet. Null when it is no well-formed ICMP message.
const uint8_t* IcmpMessage(const uint8_t* packet, size_t size, bool datagram) {
  if (datagram) return size >= kIcmpHeaderSize ? packet : nullptr;
  if (size < kMinimumIpHeaderSize || packet[0] >> 4 != 4) return nullptr;
  size_t header_size = static_cast<size_t>(packet[0] & 0x0F) * 4;
  if (header_size < kMinimumIpHeaderSize || size < header_size + kIcmpHeaderSize) return nullptr;
  if (packet[9] != IPPROTO_ICMP) return nullptr;
  const uint8_t* message = packet + header_size;
  if (InternetChecksum(message, size - header_size) != 0) return nullptr;
  return message;
}

class PosixIcmpEcho : public IcmpEcho {
 public:
  EchoResult SendEcho(uint32_t address, uint32_t timeout_ms) override {
    EchoResult result;
    const std::string host = DottedAddressText(address);
    int fd = -1;
    bool datagram = false;
    result.status = OpenEchoSocket(fd, datagram);
    if (!result.status.ok()) return result;
    const FileDescriptor socket_fd(fd);

    const EchoIdentity identity = NextIdentity();
    uint8_t request[kIcmpHeaderSize] = {
        kEchoRequestType,
        0,
        0,
        0,
        static_cast<uint8_t>(identity.identifier >> 8),
        static_cast<uint8_t>(identity.identifier),
        static_cast<uint8_t>(identity.sequence >> 8),
        static_cast<uint8_t>(identity.sequence),
    };
    const uint16_t checksum = InternetChecksum(request, sizeof request);
    request[2] = static_cast<uint8_t>(checksum >> 8);
    request[3] = static_cast<uint8_t>(checksum);

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = address;
    const SteadyClock::time_point sent = SteadyClock::now();
    const SteadyClock::time_point deadline = sent + std::chrono::milliseconds(timeout_ms);
    ssize_t written;
    do {
      written = sendto(socket_fd.get(), request, sizeof request, 0,
                       reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(sizeof request)) {
      result.status = PosixError("sending an ICMP echo to " + host, written < 0 ? errno : EIO);
      return result;
    }

    // A datagram socket puts its own identifier, the socket's port, into the
    // request, and hands over only the replies that carry it.
    uint16_t identifier = identity.identifier;
    if (datagram) {
      sockaddr_in local{};
      socklen_t local_size = sizeof local;
      if (getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
        result.status = PosixError("reading the ICMP socket's identifier", errno);
        return result;
      }
      identifier = ntohs(local.sin_port);
    }

    for (;;) {
      const SteadyClock::time_point now = SteadyClock::now();
      if (now >= deadline) return result;
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd waiting{socket_fd.get(), POLLIN, 0};
      const int ready =
          poll(&waiting, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
      if (ready < 0 && errno != EINTR) {
        result.status = PosixError("waiting for the ICMP echo reply of " + host, errno);
        return result;
      }
      if (ready <= 0) continue;

      uint8_t packet[1500];
      sockaddr_in source{};
      socklen_t source_size = sizeof source;
      const ssize_t received = recvfrom(socket_fd.get(), packet, sizeof packet, 0,
                                        reinterpret_cast<sockaddr*>(&source), &source_size);
      const SteadyClock::time_point arrived = SteadyClock::now();
      if (received < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        // The host or a router on the way reported this echo as undeliverable.
        result.status = PosixError("waiting for the ICMP echo reply of " + host, errno);
        return result;
      }
      if (source.sin_family != AF_INET || source.sin_addr.s_addr != address) continue;
      const uint8_t* message = IcmpMessage(packet, static_cast<size_t>(received), datagram);
      if (message == nullptr || message[0] != kEchoReplyType || message[1] != 0) continue;
      if (ReadBigEndian16(message + 4) != identifier ||
          ReadBigEndian16(message + 6) != identity.sequence) {
        continue;
      }
      result.replied = true;
      result.round_trip_ms = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(arrived - sent).count());
      return result;
    }
  }
};

}  // namespace

IcmpEcho& SystemIcmpEcho() {
  static PosixIcmpEcho echo;
  return echo;
}

}  // namespace ravelin
