#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "platform/icmp_echo.h"
#include "platform/network_state.h"

namespace ravelin {

// The "Ping Timeout" setting in milliseconds: 1000 when it is missing or
// cannot be read; otherwise its decimal text read as C's atoi reads it
// (leading blanks and a sign allowed, the digits up to the first other
// character, nothing at all counting as 0), raised to 500 when below 500.
// The connection test and PingHost compare unsigned, so a negative setting
// becomes a huge timeout there; the choice among download sites compares
// signed, so there it becomes 500.
uint32_t ReadPingTimeout(AppContext& context);
int32_t ReadSignedPingTimeout(AppContext& context);

// The longest wait for one echo, in milliseconds.
inline constexpr uint32_t kLongestEchoWait = 60000;

// The steps of one measurement. Holds no state of its own; the echo service
// and the network must outlive it. Addresses are IPv4, in network byte order.
class Pinger {
 public:
  Pinger(IcmpEcho& echo, NetworkState& network) : echo_(echo), network_(network) {}

  // The address a dotted text names; 0xFFFFFFFF for text that is none.
  uint32_t ResolveAddress(std::string_view text) const;
  // The first IPv4 address of a host name, or 0 when the lookup fails.
  uint32_t ResolveHostName(std::string_view name) const;
  // One echo to `address`, waiting at most `timeout_ms` (and never more
  // than kLongestEchoWait): its round trip in
  // milliseconds. An echo that gets no reply, or cannot be sent, counts as
  // `timeout_ms`, so that a host that does not answer never measures faster
  // than one that does.
  uint32_t Echo(uint32_t address, uint32_t timeout_ms) const;
  // "a.b.c.d".
  std::string AddressToText(uint32_t address) const;

 private:
  IcmpEcho& echo_;
  NetworkState& network_;
};

// Measures how far `host` is: the average round trip of `echoes` echoes
// (at least 1; fewer count as 1), sent one after another, in milliseconds.
// `host` may carry a scheme ("http://", "https://", "ftp://") and a path; the bare host
// name or dotted address is pinged. A host that cannot be resolved, or that
// is 0.0.0.0, measures as the ping timeout without a line in the log;
// otherwise a white "Pinging: " line names the host and a debug line gives
// the delay. Runs on the update worker; blocks for at most `echoes` times the
// ping timeout plus the name lookup. The echoes go out through the context's
// echo service.
uint32_t PingHost(AppContext& context, std::string_view host, int echoes);
// The same with another echo service in place of the context's.
uint32_t PingHost(AppContext& context, std::string_view host, int echoes, IcmpEcho& echo);

}  // namespace ravelin
