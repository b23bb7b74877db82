#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/wait_until.h"

namespace ravelin {
namespace {

using namespace std::chrono_literals;

// Whether another thread can take `mutex` now; it lets go of it at once.
bool TakenElsewhere(Mutex& mutex) {
  bool taken = false;
  std::thread([&] {
    taken = mutex.TryLock();
    if (taken) mutex.Unlock();
  }).join();
  return taken;
}

TEST(MutexTest, MutexLockHoldsTheMutexForItsScope) {
  Mutex mutex;
  {
    MutexLock lock(mutex);
    EXPECT_FALSE(TakenElsewhere(mutex));
  }
  EXPECT_TRUE(TakenElsewhere(mutex));
}

// Both waits let go of the mutex while they wait and hold it again when they
// return.
TEST(MutexTest, AWaitLetsGoOfTheMutexUntilNotified) {
  for (bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "WaitUntil" : "Wait");
    Mutex mutex;
    ConditionVariable changed;
    bool waiting = false;
    std::atomic<bool> go{false};
    bool held_after_wait = false;
    std::thread waiter([&] {
      MutexLock lock(mutex);
      waiting = true;
      while (!go) {
        if (timed) {
          EXPECT_TRUE(changed.WaitUntil(mutex, std::chrono::steady_clock::now() + 60s));
        } else {
          changed.Wait(mutex);
        }
      }
      held_after_wait = !TakenElsewhere(mutex);
    });
    // The waiter sets `waiting` under the mutex and lets go of it only in its
    // wait: taking the mutex and finding `waiting` set shows that the wait
    // let go of it.
    bool taken_while_waiting = test_support::WaitUntil(
        [&] {
          if (!mutex.TryLock()) return false;
          if (waiting) return true;
          mutex.Unlock();
          return false;
        },
        30s);
    go = true;
    if (taken_while_waiting) mutex.Unlock();
    changed.NotifyAll();
    waiter.join();
    EXPECT_TRUE(taken_while_waiting);
    EXPECT_TRUE(held_after_wait);
  }
}

TEST(MutexTest, WaitUntilAPassedDeadlineReturnsFalseStillHoldingTheMutex) {
  Mutex mutex;
  ConditionVariable changed;
  MutexLock lock(mutex);
  EXPECT_FALSE(changed.WaitUntil(mutex, std::chrono::steady_clock::now() - 1ms));
  EXPECT_FALSE(TakenElsewhere(mutex));
}

}  // namespace
}  // namespace ravelin
