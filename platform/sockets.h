#pragma once

#include "platform/status.h"

namespace ravelin {

// Prepares the process for network use; call once at start, before any other
// thread exists. A broken connection then shows as an error of the call that
// used it, never as a signal that ends the process.
Status StartSocketLayer();

}  // namespace ravelin
