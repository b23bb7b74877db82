#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace ravelin {

// A mutex between the threads of this process that clang's thread safety
// analysis knows as a capability, so that state marked GUARDED_BY it is
// checked at compile time; std::mutex carries no such marking. Not
// recursive. Take it with MutexLock; Lock and Unlock are for code that lets
// go of it in the middle of a scope.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // True, holding the mutex, when nobody else held it.
  [[nodiscard]] bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // The standard library's names, so that std::lock_guard, std::unique_lock
  // and std::try_lock work with a Mutex; the analysis does not see what
  // those hold, so our own code takes MutexLock.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true) { return TryLock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

// Holds `mutex` from its construction to the end of its scope. `mutex` must
// outlive it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable to wait on with a Mutex held: Wait lets go of the
// mutex while it waits and holds it again when it returns. A wait may end
// without a notification, so a caller waits in a loop that tests its
// condition under the mutex:
//
//   MutexLock lock(mutex_);
//   while (queue_.empty()) changed_.Wait(mutex_);
//
// All waiters of one ConditionVariable use the same Mutex. Notify from any
// thread, holding the mutex or not.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void Wait(Mutex& mutex) REQUIRES(mutex);
  // As Wait, but gives up at `deadline`: false when the deadline has passed.
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex);

  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace ravelin
