/*
 * Measures the delay to a host in milliseconds by averaging echoes sent one after another.
 * PingHost reads the timeout, cuts the site down to its host, turns that into an address and hands
 * each echo to a Pinger. The timeout doubles as the result for hosts that cannot be resolved and
 * for echoes without a reply, so failure always looks slow, never fast.
 */
#include "net/ping.h"

#include <algorithm>
#include <limits>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/registry_access.h"
#include "net/site_url.h"
#include "platform/ascii.h"
#include "platform/network_state.h"

namespace ravelin {
namespace {

constexpr int32_t kDefaultPingTimeout = 1000;
constexpr int32_t kLeastPingTimeout = 500;

// C's atoi, with a number beyond the 32-bit range held at its nearest end
// instead of left undefined.
int32_t DecimalValue(std::string_view text) {
  // "99999999999" becomes 2147483647 and "-99999999999" becomes -2147483648.
  return static_cast<int32_t>(std::clamp<int64_t>(LeadingDecimalNumber(text),
                                                  std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t StoredPingTimeout(AppContext& context) {
  std::string text;
  if (!ReadRegString(context, SettingsKey(context), "Ping Timeout", text)) {
    return kDefaultPingTimeout;
  }
  return DecimalValue(text);
}

}  // namespace

uint32_t ReadPingTimeout(AppContext& context) {
  // The cast comes before the comparison: -1 turns into 4294967295, which is above 500 and stays.
  return std::max(static_cast<uint32_t>(StoredPingTimeout(context)),
                  static_cast<uint32_t>(kLeastPingTimeout));
}

int32_t ReadSignedPingTimeout(AppContext& context) {
  // Compared signed, -1 is below 500 and becomes 500.
  return std::max(StoredPingTimeout(context), kLeastPingTimeout);
}

uint32_t Pinger::ResolveAddress(std::string_view text) const { return ParseDottedAddress(text); }

uint32_t Pinger::ResolveHostName(std::string_view name) const {
  uint32_t address = 0;
  network_.LookUpHostAddress(name, address)
      .IgnoreError("an unknown name leaves the address 0, which callers take as unknown");
  return address;
}

uint32_t Pinger::Echo(uint32_t address, uint32_t timeout_ms) const {
  // A negative setting reads as a timeout of weeks; no echo is waited for
  // longer than a minute, whatever the setting says.
  EchoResult result = echo_.SendEcho(address, std::min(timeout_ms, kLongestEchoWait));
  return result.replied ? result.round_trip_ms : timeout_ms;
}

std::string Pinger::AddressToText(uint32_t address) const { return DottedAddressText(address); }

uint32_t PingHost(AppContext& context, std::string_view host, int echoes) {
  return PingHost(context, host, echoes, context.icmp_echo);
}

uint32_t PingHost(AppContext& context, std::string_view host, int echoes, IcmpEcho& echo) {
  const uint32_t timeout = ReadPingTimeout(context);

  const std::string name = SplitSite(host, SchemeOfSite(host), HostEnd::kSlashOrBackslash).host;

  const Pinger pinger(echo, context.network);
  uint32_t address;
  std::string address_text;
  // A leading digit decides: such a name is parsed as an address and never looked up.
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
    address = pinger.ResolveAddress(name);
    address_text = name;
  } else {
    address = pinger.ResolveHostName(name);
    address_text = pinger.AddressToText(address);
  }
  // Returns before the log line, so unknown hosts stay silent.
  if (address == 0 || address_text == "0.0.0.0") return timeout;

  WriteLog(context, LoadMessage(context, kMsgPinging) + " ", name, false, kWhite);
  // At least one echo, which also keeps the division below from dividing by zero.
  const int count = std::max(echoes, 1);
  // Wide enough that echoes counted as a huge timeout cannot wrap around to
  // a short delay.
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += pinger.Echo(address, timeout);
  // The division drops the fraction: echoes of 3 and 6 ms average to 4.
  const uint32_t average = static_cast<uint32_t>(sum / static_cast<uint64_t>(count));
  if (average <= 10) {
    WriteLog(context, "Delay <= ", "10", true, kWhite);
  } else {
    WriteLog(context, "Delay = ", std::to_string(average), true, kWhite);
  }
  return average;
}

}  // namespace ravelin
