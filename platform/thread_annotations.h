#pragma once

// Attributes that tell clang's thread safety analysis (-Wthread-safety)
// which mutex guards which state and which functions take, release or need
// it; the clang build turns every finding into an error. Under other
// compilers they expand to nothing.
//
//   Mutex mutex_;
//   int count_ GUARDED_BY(mutex_);          // read or written only under mutex_
//   Reader* reader_ PT_GUARDED_BY(mutex_);  // *reader_ used only under mutex_
//   void AddLocked() REQUIRES(mutex_);      // the caller holds mutex_
//   void Add() EXCLUDES(mutex_);            // takes mutex_ itself
//
// The standard library's std::mutex carries no capability, so the state is
// guarded by platform/mutex.h's Mutex, taken with its MutexLock.

#if defined(__clang__)
#define RAVELIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RAVELIN_THREAD_ANNOTATION(x)
#endif

// A class whose objects are capabilities (a mutex); `x` names the kind in
// the analysis' messages.
#define CAPABILITY(x) RAVELIN_THREAD_ANNOTATION(capability(x))

// A class whose objects hold a capability for their lifetime (MutexLock).
#define SCOPED_CAPABILITY RAVELIN_THREAD_ANNOTATION(scoped_lockable)

// The data member is read and written only while the capability is held.
#define GUARDED_BY(x) RAVELIN_THREAD_ANNOTATION(guarded_by(x))

// What the pointer (or smart pointer) member points to is used only while
// the capability is held; the pointer itself may be unguarded.
#define PT_GUARDED_BY(x) RAVELIN_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order: this capability is taken before, or after, the ones named.
#define ACQUIRED_BEFORE(...) RAVELIN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) RAVELIN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller must hold the capabilities (exclusively, or at least shared).
#define REQUIRES(...) RAVELIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) RAVELIN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// The function takes the capabilities and returns holding them; without
// arguments, on a member of a capability class, the object itself.
#define ACQUIRE(...) RAVELIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) RAVELIN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))

// The function lets go of capabilities the caller held.
#define RELEASE(...) RAVELIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) RAVELIN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))

// The function tries to take the capabilities; it holds them when it returns
// the first argument (true or false).
#define TRY_ACQUIRE(...) RAVELIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  RAVELIN_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// The caller must not hold the capabilities: the function takes them itself.
#define EXCLUDES(...) RAVELIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function checks at run time that the capability is held, and the
// analysis takes it as held afterwards.
#define ASSERT_CAPABILITY(x) RAVELIN_THREAD_ANNOTATION(assert_capability(x))

// The function returns a reference to the capability.
#define RETURN_CAPABILITY(x) RAVELIN_THREAD_ANNOTATION(lock_returned(x))

// The analysis skips this function's body: for code whose locking it cannot
// follow. Say why wherever it is used.
#define NO_THREAD_SAFETY_ANALYSIS RAVELIN_THREAD_ANNOTATION(no_thread_safety_analysis)
