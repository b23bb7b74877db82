#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// The system error that a mutex creation reports when the name was already
// taken by another holder.
inline constexpr int kErrorAlreadyExists = 183;

// A handle to a named mutex that processes of one user share. Creating a
// mutex whose name nobody holds makes this process its owner; a name that
// another handle holds (in this or another process) reports "already existed"
// and gives a handle that does not own it. Closing the handle, or the end of
// the process, lets go of the name. Not thread-safe: one thread at a time.
class NamedMutex {
 public:
  virtual ~NamedMutex() = default;

  // Gives up ownership; false when this handle does not own the mutex.
  [[nodiscard]] virtual bool Release() = 0;
  virtual bool owned() const = 0;
};

struct [[nodiscard]] MutexCreation {
  std::unique_ptr<NamedMutex> handle;  // empty when the creation failed
  bool already_existed = false;        // the system reported error 183
  Status status;                       // why `handle` is empty
};

// Creates the mutex `name`, asking for initial ownership. Names are matched as
// written.
MutexCreation CreateNamedMutex(std::string_view name);

}  // namespace ravelin
