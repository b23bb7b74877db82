/*
 * Answers questions about the machine's network from the system's interface list, resolver and
 * environment. The free functions do the work and keep nothing between calls; SystemNetwork only
 * forwards to them, for callers that take a NetworkState. Addresses stay in network byte order
 * throughout, and only IsLoopbackAddress converts one, to look at its first part.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/network_state.h"

namespace ravelin {
namespace {

bool ProxyConfigured() {
  static constexpr const char* kProxyVariables[] = {
      "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
  };
  for (const char* name : kProxyVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

bool GetConnectedState(uint32_t& flags) {
  flags = 0;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
      // The list has an entry for each address, and an interface without one may have a null
      // ifa_addr.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      if (entry->ifa_flags & IFF_LOOPBACK) continue;
      if (!(entry->ifa_flags & IFF_UP)) continue;
      // "ppp0" sets the modem bit and "eth0" the LAN bit; with both up, both bits are set.
      flags |= std::strncmp(entry->ifa_name, "ppp", 3) == 0 ? kConnectionModem : kConnectionLan;
    }
    freeifaddrs(interfaces);
  }
  if (ProxyConfigured()) flags |= kConnectionProxy;
  return (flags & (kConnectionLan | kConnectionModem)) != 0;
}

Status GetLocalHostName(std::string& name) {
  char buffer[100] = {};
  if (gethostname(buffer, sizeof buffer) != 0) return PosixError("gethostname", errno);
  // A name too long for the buffer may be cut without a terminator.
  buffer[sizeof buffer - 1] = '\0';
  name = buffer;
  return Status::Ok();
}

Status LookUpHostAddress(std::string_view name, uint32_t& address) {
  address = 0;
  const std::string host(name);
  // c_str() would end at the NUL, so "a\0b" would quietly look up "a".
  if (host.find('\0') != std::string::npos) {
    return Status::Error(StatusCode::kNotFound, "looking up a host name with a NUL byte in it");
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  int result = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
  // For EAI_SYSTEM the actual reason is in errno, not in the result code.
  if (result == EAI_SYSTEM) return PosixError("looking up " + host, errno);
  if (result != 0)
    return Status::Error(
        result == EAI_NONAME || result == EAI_NODATA ? StatusCode::kNotFound : StatusCode::kOther,
        "looking up " + host + ": " + gai_strerror(result));
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      // Copied out before the list that holds it is freed.
      address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      freeaddrinfo(answer);
      return Status::Ok();
    }
  }
  freeaddrinfo(answer);
  return Status::Error(StatusCode::kNotFound, "looking up " + host + ": no IPv4 address");
}

uint32_t ParseDottedAddress(std::string_view text) {
  const std::string copy(text);
  in_addr address{};
  if (copy.find('\0') != std::string::npos || inet_aton(copy.c_str(), &address) == 0) {
    return INADDR_NONE;
  }
  return address.s_addr;
}

std::string DottedAddressText(uint32_t address) {
  in_addr value{};
  value.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

bool IsLoopbackAddress(uint32_t address) { return ntohl(address) >> 24 == 127; }

namespace {

class SystemNetwork : public NetworkState {
 public:
  // The `ravelin::` is needed: the bare name would find this member and call itself without end.
  bool GetConnectedState(uint32_t& flags) override { return ravelin::GetConnectedState(flags); }
  Status GetLocalHostName(std::string& name) override { return ravelin::GetLocalHostName(name); }
  Status LookUpHostAddress(std::string_view name, uint32_t& address) override {
    return ravelin::LookUpHostAddress(name, address);
  }
};

}  // namespace

NetworkState& SystemNetworkState() {
  // Built on the first call, which C++ makes thread-safe; sharing one object is fine, as it holds
  // no data.
  static SystemNetwork network;
  return network;
}

}  // namespace ravelin
