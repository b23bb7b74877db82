#pragma once

namespace ravelin {

// The process's own terminal and its end, for a program's main().

enum class StandardStream { kInput, kOutput, kError };

// True when the stream is a terminal (not a file or a pipe).
bool IsTerminal(StandardStream stream);

// Calls `on_interrupt` when the user interrupts the program from the
// keyboard or the system asks it politely to end (Ctrl+C, a plain kill).
// `on_interrupt` runs in a signal handler: it may only do what is safe there
// (set an atomic flag, for one). Interrupted system calls are restarted.
void HandleInterrupts(void (*on_interrupt)());

// Ends the process at once with `status`, without running destructors or
// waiting for threads that still run; flush what must be seen first.
[[noreturn]] void EndProcessNow(int status);

}  // namespace ravelin
