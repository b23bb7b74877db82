#pragma once

#include "core/app_context.h"

namespace ravelin {

// Decides whether the machine is online: the system's connection state, a
// ping of the patch host, the dial-up setting and the machine's own address.
// Writes its own user messages. 1 when connected, 0 when not.
int IsUserInternetConnected(AppContext& context);

}  // namespace ravelin
