#pragma once

#include <cstdint>

namespace ravelin {

// Time as the updater measures it: milliseconds of a monotonic clock, and
// waits. Passed in, so that tests can run a wait of seconds in no time.
// Implementations are safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the process started.
  virtual uint64_t NowMilliseconds() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The real clock of this machine.
Clock& SystemClock();

}  // namespace ravelin
