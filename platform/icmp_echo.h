#pragma once

#include <cstdint>

#include "platform/status.h"

namespace ravelin {

// What became of one echo request.
struct [[nodiscard]] EchoResult {
  // True when the reply to this very request came back in time.
  bool replied = false;
  // Milliseconds from the request to its reply, by a monotonic clock, rounded
  // down; 0 without a reply.
  uint32_t round_trip_ms = 0;
  // Why the request could not be sent or its reply not awaited (no ICMP
  // socket, no route, the host reported unreachable). Ok when the request
  // went out, also when no reply came before the time-out.
  Status status;
};

// The ICMP echo service: one echo request ("ping") to an IPv4 host and the
// wait for its reply. An interface so that the system's service can be
// replaced by another platform's or by a test's.
class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;

  // Sends one echo request without payload to `address` (network byte
  // order) and waits at most `timeout_ms` for its reply; replies to other
  // requests do not count and do not stretch the wait. Never sends to a
  // broadcast address. Blocks the calling thread; safe from any thread.
  virtual EchoResult SendEcho(uint32_t address, uint32_t timeout_ms) = 0;
};

// The machine's echo service. Each request has a socket of its own, closed
// before the call returns.
IcmpEcho& SystemIcmpEcho();

}  // namespace ravelin
