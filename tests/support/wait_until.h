#pragma once

#include <chrono>
#include <thread>

namespace ravelin::test_support {

// Waits until `condition` holds, looking every few milliseconds, but at most
// `bound`: a test waits on what it needs, never for a fixed time, and a test
// whose condition never comes ends instead of hanging. True when the
// condition held.
template <typename Condition>
bool WaitUntil(const Condition& condition, std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ravelin::test_support
