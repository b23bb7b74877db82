/*
 * Runs SleepUnlessAborted on a fake clock and checks its answer, the time that passed and the
 * number of sleeps.
 */
#include "core/abortable_sleep.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace ravelin {
namespace {

TEST(AbortableSleepTest, SleepsInSlicesAndStopsWhenAborted) {
  struct Case {
    const char* name;
    uint32_t wait;
    int64_t abort_at;  // the time at which the flag goes up; -1: never
    bool completed;
    uint64_t slept;
    int sleeps;
  };
  // 120 ms takes three sleeps, 50 + 50 + 20. A flag raised at 500, during the tenth and last
  // sleep, still gives false.
  const Case kCases[] = {
      {"a whole wait", 500, -1, true, 500, 10},
      {"a wait that is no whole number of slices", 120, -1, true, 120, 3},
      {"no wait at all", 0, -1, true, 0, 0},
      {"already aborted", 500, 0, false, 0, 0},
      {"aborted after two slices", 500, 100, false, 100, 2},
      {"aborted in the last slice", 500, 500, false, 500, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::FakeClock clock;
    // Raised beforehand for time 0, since the hook below runs only after a sleep.
    std::atomic<bool> abort{c.abort_at == 0};
    clock.after_sleep = [&](uint64_t now) {
      // Needs an exact match, so abort_at must be a slice's end.
      if (c.abort_at > 0 && now == static_cast<uint64_t>(c.abort_at)) abort = true;
    };
    EXPECT_EQ(SleepUnlessAborted(clock, abort, c.wait), c.completed);
    EXPECT_EQ(clock.NowMilliseconds(), c.slept);
    EXPECT_EQ(clock.sleeps(), c.sleeps);
  }
}

}  // namespace
}  // namespace ravelin
