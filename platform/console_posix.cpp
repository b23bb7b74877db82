/*
 * Asks isatty about the standard streams, routes SIGINT and SIGTERM to one callback, and ends the
 * process through _exit.
 */
#include <signal.h>
#include <unistd.h>

#include "platform/console.h"

namespace ravelin {
namespace {

void (*interrupt_handler)() = nullptr;

void OnSignal(int) {
  if (interrupt_handler) interrupt_handler();
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  int descriptor = stream == StandardStream::kInput    ? STDIN_FILENO
                   : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                       : STDERR_FILENO;
  return isatty(descriptor) == 1;
}

void HandleInterrupts(void (*on_interrupt)()) {
  // Stored before the handlers are installed, so that a signal arriving right after sigaction
  // finds it; with null, OnSignal does nothing.
  interrupt_handler = on_interrupt;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void EndProcessNow(int status) { _exit(status); }

}  // namespace ravelin
