#include "net/connection.h"

#include <string>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/registry_access.h"
#include "net/patch_host.h"
#include "net/ping.h"
#include "platform/network_state.h"

namespace ravelin {
namespace {

void RedMessage(AppContext& context, int id) {
  WriteLog(context, LoadMessage(context, id), "", false, kRed);
}

// kMsgHoldShiftToForceConnection tells the window's user to hold SHIFT; a
// front end without that keyboard adds its own way right after.
void SuggestForcedConnection(AppContext& context) {
  RedMessage(context, kMsgHoldShiftToForceConnection);
  std::string hint = context.ui.ForceConnectionHint();
  if (!hint.empty()) WriteLog(context, hint, "", false, kWhite);
}

// The system reports a connection: the patch host must answer a ping in time.
int PingPatchHost(AppContext& context, uint32_t flags) {
  WriteDebugLog(context, "InternetGetConnectedState returned true.");
  if (flags & kConnectionLan) WriteDebugLog(context, "A LAN connection was detected.");
  if (flags & kConnectionModem) WriteDebugLog(context, "A Modem connection was detected.");
  if (flags & kConnectionProxy) WriteDebugLog(context, "A Proxy connection was detected.");
  WriteDebugLog(context, "Connection type determined?");

  const uint32_t delay = PingHost(context, PatchHostName(), 2);
  const uint32_t timeout = ReadPingTimeout(context);
  if (delay < timeout) {
    WriteDebugLog(context, "Delay Returned = ", std::to_string(delay));
    WriteDebugLog(context, "User's Timeout Setting = ", std::to_string(timeout));
    WriteDebugLog(context, "Successful ping. ", "A connection to the Internet was detected.");
    return 1;
  }
  WriteDebugLog(context, "Delay Returned = ", std::to_string(delay));
  WriteDebugLog(context, "Timeout = ", std::to_string(timeout));
  WriteDebugLog(
      context, "Ping failed. ",
      "The user either isn't connected, the patch server may be down, or the Ping Timeout "
      "value is set too small.");
  RedMessage(context, kMsgNoConnectionOrServerDown);
  return 0;
}

// The system reports no connection: unless a dial-up connection would start
// by itself, the machine's own address decides.
int LookAtOwnAddress(AppContext& context) {
  WriteDebugLog(context, "InternetGetConnectedState returned false.");
  bool autodial = false;
  if (!IsAutodialEnabled(context, autodial)) {
    WriteDebugLog(context, "Couldn't find autodialer setting.");
    RedMessage(context, kMsgNoConnection);
    SuggestForcedConnection(context);
    return 0;
  }
  WriteDebugLog(context, "IsUserInternetConnected found autodialer state.");
  if (autodial) {
    WriteDebugLog(context, "Autodialer is on.");
    RedMessage(context, kMsgNoConnection);
    SuggestForcedConnection(context);
    return 0;
  }
  WriteDebugLog(context, "Autodialer is not enabled.");

  std::string host_name;
  uint32_t address = 0;
  if (!context.network.GetLocalHostName(host_name).ok() ||
      !context.network.LookUpHostAddress(host_name, address).ok()) {
    // Without an address of its own the machine has no network to speak of.
    WriteDebugLog(context, "gethostname did NOT find a connection");
    RedMessage(context, kMsgNoConnection);
    return 0;
  }
  const std::string address_text = DottedAddressText(address);
  WriteDebugLog(context, "gethostname attempt found IP: ", address_text);
  // Any loopback address, not only 127.0.0.1: systems commonly give their
  // own name 127.0.1.1.
  if (IsLoopbackAddress(address)) {
    WriteDebugLog(context, "gethostname did NOT find a connection", address_text);
    RedMessage(context, kMsgNoConnection);
    return 0;
  }
  WriteDebugLog(context, "gethostname found a connection: ", address_text);
  return 1;
}

}  // namespace

int IsUserInternetConnected(AppContext& context) {
  uint32_t flags = 0;
  if (context.network.GetConnectedState(flags)) return PingPatchHost(context, flags);
  return LookAtOwnAddress(context);
}

}  // namespace ravelin
