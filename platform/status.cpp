#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace ravelin {

StatusCode StatusCodeOfPosixError(int error) {
  switch (error) {
    case ENOENT:
      return StatusCode::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    // The game's own platform refuses to open a folder as a file with
    // "access denied".
    case EISDIR:
      return StatusCode::kAccessDenied;
    case EILSEQ:
      return StatusCode::kCorrupt;
    case ENOSPC:
    case EDQUOT:
      return StatusCode::kDiskFull;
    case ETIMEDOUT:
    // What a receive with a time-out reports when the time is up.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return StatusCode::kTimedOut;
    default:
      return StatusCode::kOther;
  }
}

Status PosixError(std::string_view context, int error) {
  std::string message(context);
  message += ": ";
  message += std::strerror(error);
  return Status::SystemError(StatusCodeOfPosixError(error), std::move(message), error);
}

}  // namespace ravelin
