#pragma once

#include <atomic>
#include <functional>

#include "platform/clock.h"

namespace ravelin::test_support {

// A clock that only moves when the program sleeps or a test advances it.
class FakeClock : public Clock {
 public:
  uint64_t NowMilliseconds() override { return now_; }
  void Sleep(uint32_t milliseconds) override {
    uint64_t now = now_ += milliseconds;
    ++sleeps_;
    if (after_sleep) after_sleep(now);
  }
  void Advance(uint64_t milliseconds) { now_ += milliseconds; }
  int sleeps() const { return sleeps_; }

  // Called on the sleeping thread after each sleep with the time it ended,
  // so that a test can make things happen "meanwhile". Set it before any
  // thread uses the clock.
  std::function<void(uint64_t now)> after_sleep;

 private:
  std::atomic<uint64_t> now_{0};
  std::atomic<int> sleeps_{0};
};

}  // namespace ravelin::test_support
