#include "platform/status.h"

#include <cstring>

namespace ravelin {

Status PosixError(std::string_view context, int error) {
  std::string message(context);
  message += ": ";
  message += std::strerror(error);
  return Status::Error(error == 0 ? -1 : error, std::move(message));
}

}  // namespace ravelin
