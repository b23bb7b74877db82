#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// What the machine knows of its own network: whether it has a connection and
// of which kind, its host name, and the lookup of names and dotted addresses.
// IPv4 addresses are 32-bit numbers in network byte order, as a socket
// address holds them. Every call asks the system afresh; safe from any
// thread.

// The bits of the connection state.
inline constexpr uint32_t kConnectionModem = 0x01;
inline constexpr uint32_t kConnectionLan = 0x02;
inline constexpr uint32_t kConnectionProxy = 0x04;

// The machine's connection state. `flags` gets kConnectionLan when a network
// interface other than loopback is up and carries an IPv4
// address, kConnectionModem when such an interface is a dial-up one (named
// "ppp..."; it does not also count as LAN), and kConnectionProxy when a proxy
// is configured for the programs of this user (a non-empty http_proxy,
// https_proxy or all_proxy, in lower or upper case). True when the LAN or the
// modem bit is set; a proxy alone is no connection. When the interfaces
// cannot be listed, none counts.
bool GetConnectedState(uint32_t& flags);

// The machine's host name, as it names itself (at most 99 bytes).
Status GetLocalHostName(std::string& name);

// The first IPv4 address that a lookup of `name` (a host name, or an address
// in any form the system's resolver accepts) gives. On failure `address` is
// 0 and the status says why.
Status LookUpHostAddress(std::string_view name, uint32_t& address);

// The address that `text` names in the forms a dotted address may take
// ("a.b.c.d", also the shorter and the octal and hexadecimal forms); text that
// is not an address gives 0xFFFFFFFF, as the system's own parser does.
uint32_t ParseDottedAddress(std::string_view text);

// "a.b.c.d".
std::string DottedAddressText(uint32_t address);

// True for the addresses by which the machine reaches itself (127.0.0.0/8).
bool IsLoopbackAddress(uint32_t address);

// The connection state, the host name and the lookup of names as one service,
// so that the updater can be handed another machine's answers than this
// one's. The calls mean what the functions of the same names above mean;
// safe from any thread.
class NetworkState {
 public:
  virtual ~NetworkState() = default;
  virtual bool GetConnectedState(uint32_t& flags) = 0;
  virtual Status GetLocalHostName(std::string& name) = 0;
  virtual Status LookUpHostAddress(std::string_view name, uint32_t& address) = 0;
};

// This machine's network: the functions above.
NetworkState& SystemNetworkState();

}  // namespace ravelin
