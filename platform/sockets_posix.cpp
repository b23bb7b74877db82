#include <errno.h>
#include <signal.h>

#include "platform/sockets.h"

namespace ravelin {

Status StartSocketLayer() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return PosixError("SIGPIPE", errno);
  return Status::Ok();
}

}  // namespace ravelin
