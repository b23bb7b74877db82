#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace ravelin {

// How long a wait that Cancel can end sleeps before it looks again.
inline constexpr uint32_t kAbortCheckMilliseconds = 50;

// Waits `milliseconds` on `clock` in slices of kAbortCheckMilliseconds,
// looking at `abort` before each slice. Returns false as soon as `abort` is
// raised (at once when it already is) and true after the whole wait. Holds
// no lock; callable from any thread.
bool SleepUnlessAborted(Clock& clock, const std::atomic<bool>& abort, uint32_t milliseconds);

}  // namespace ravelin
