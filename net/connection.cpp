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

void Debug(AppContext& context, std::string_view text, std::string_view detail = "") {
  WriteLog(context, text, detail, true, kWhite);
}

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
  Debug(context, "InternetGetConnectedState returned true.");
  if (flags & kConnectionLan) Debug(context, "A LAN connection was detected.");
  if (flags & kConnectionModem) Debug(context, "A Modem connection was detected.");
  if (flags & kConnectionProxy) Debug(context, "A Proxy connection was detected.");
  Debug(context, "Connection type determined?");

  const uint32_t delay = PingHost(context, PatchHostName(), 2);
  const uint32_t timeout = ReadPingTimeout(context);
  if (delay < timeout) {
    Debug(context, "Delay Returned = ", std::to_string(delay));
    Debug(context, "User's Timeout Setting = ", std::to_string(timeout));
    Debug(context, "Successful ping. ", "A connection to the Internet was detected.");
    return 1;
  }
  Debug(context, "Delay Returned = ", std::to_string(delay));
  Debug(context, "Timeout = ", std::to_string(timeout));
  Debug(context, "Ping failed. ",
        "The user either isn't connected, the patch server may be down, or the Ping Timeout "
        "value is set too small.");
  RedMessage(context, kMsgNoConnectionOrServerDown);
  return 0;
}

// The system reports no connection: unless a dial-up connection would start
// by itself, the machine's own address decides.
int LookAtOwnAddress(AppContext& context) {
  Debug(context, "InternetGetConnectedState returned false.");
  bool autodial = false;
  if (!IsAutodialEnabled(context, autodial)) {
    Debug(context, "Couldn't find autodialer setting.");
    RedMessage(context, kMsgNoConnection);
    SuggestForcedConnection(context);
    return 0;
  }
  Debug(context, "IsUserInternetConnected found autodialer state.");
  if (autodial) {
    Debug(context, "Autodialer is on.");
    RedMessage(context, kMsgNoConnection);
    SuggestForcedConnection(context);
    return 0;
  }
  Debug(context, "Autodialer is not enabled.");

  std::string host_name;
  uint32_t address = 0;
  if (!context.network.GetLocalHostName(host_name).ok() ||
      !context.network.LookUpHostAddress(host_name, address).ok()) {
    // Without an address of its own the machine has no network to speak of.
    Debug(context, "gethostname did NOT find a connection");
    RedMessage(context, kMsgNoConnection);
    return 0;
  }
  const std::string address_text = DottedAddressText(address);
  Debug(context, "gethostname attempt found IP: ", address_text);
  // Any loopback address, not only 127.0.0.1: systems commonly give their
  // own name 127.0.1.1.
  if (IsLoopbackAddress(address)) {
    Debug(context, "gethostname did NOT find a connection", address_text);
    RedMessage(context, kMsgNoConnection);
    return 0;
  }
  Debug(context, "gethostname found a connection: ", address_text);
  return 1;
}

}  // namespace

int IsUserInternetConnected(AppContext& context) {
  uint32_t flags = 0;
  if (context.network.GetConnectedState(flags)) return PingPatchHost(context, flags);
  return LookAtOwnAddress(context);
}

}  // namespace ravelin
