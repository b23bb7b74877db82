/*
 * Splits a wait into short sleeps: 120 ms becomes 50, 50 and 20.
 */
#include "core/abortable_sleep.h"

#include <algorithm>

namespace ravelin {

bool SleepUnlessAborted(Clock& clock, const std::atomic<bool>& abort, uint32_t milliseconds) {
  while (milliseconds > 0) {
    if (abort) return false;
    uint32_t slice = std::min(milliseconds, kAbortCheckMilliseconds);
    clock.Sleep(slice);
    milliseconds -= slice;
  }
  // The flag may go up during the last slice, after the loop's final look.
  return !abort;
}

}  // namespace ravelin
