#pragma once

#include "core/app_context.h"

namespace ravelin {

// Decides whether the machine is online: the system's connection state, a
// ping of the patch host (PatchHostName, two echoes) that must come back
// within the "Ping Timeout" setting, and, when the system knows of no
// connection, the dial-up setting and the machine's own address. Writes its
// own user messages and debug lines. The machine is the one the context's
// network and echo services speak for. 1 when connected, 0 when not. Runs on
// the update worker; blocks for up to two ping timeouts and the name lookups.
int IsUserInternetConnected(AppContext& context);

}  // namespace ravelin
