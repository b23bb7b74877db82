#pragma once

#include <atomic>

#include "platform/clock.h"

namespace ravelin::testing {

// A clock that only moves when the program sleeps or a test advances it.
class FakeClock : public Clock {
 public:
  uint64_t NowMilliseconds() override { return now_; }
  void Sleep(uint32_t milliseconds) override {
    now_ += milliseconds;
    ++sleeps_;
  }
  void Advance(uint64_t milliseconds) { now_ += milliseconds; }
  int sleeps() const { return sleeps_; }

 private:
  std::atomic<uint64_t> now_{0};
  std::atomic<int> sleeps_{0};
};

}  // namespace ravelin::testing
