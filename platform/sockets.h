#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// Prepares the process for network use; call once at start, before any other
// thread exists. A broken connection then shows as an error of the call that
// used it, never as a signal that ends the process.
Status StartSocketLayer();

// A UDP socket that talks to one peer. Connected to the peer's address, it
// takes datagrams from that address only, so that nobody else can slip in an
// answer. IPv4 addresses are 32-bit numbers in network byte order, as
// network_state.h gives them. One thread at a time.
//
// Every call that fails also leaves the Windows Sockets number of its
// failure in last_error_number() (10054 for a port without a server, 10060
// for a receive that timed out, 10051 for a network without a route...), by
// which the program names socket failures in its log; a failure without such
// a number keeps the system's own.
class UdpSocket {
 public:
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  Status Open();
  Status Connect(uint32_t address, uint16_t port);
  // Sends one datagram to the peer.
  Status Send(std::string_view datagram);
  // Waits at most `timeout_ms` for the next datagram of the peer and puts it,
  // cut to `capacity` bytes, into `datagram`. Timed out when none came.
  Status Receive(std::string& datagram, size_t capacity, int timeout_ms);

  int last_error_number() const { return last_error_number_; }

 private:
  Status Failed(std::string_view context, int error);

  int fd_ = -1;
  int last_error_number_ = 0;
};

}  // namespace ravelin
