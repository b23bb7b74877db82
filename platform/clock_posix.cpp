/*
 * Implements Clock with the standard steady clock and thread sleep, and hands out one shared
 * instance.
 */
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace ravelin {
namespace {

class SteadyClock : public Clock {
 public:
  uint64_t NowMilliseconds() override {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  }
  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

Clock& SystemClock() {
  // A local static is initialised once even when several threads make the first call, so they all
  // measure from the same start_.
  static SteadyClock clock;
  return clock;
}

}  // namespace ravelin
