// The stub with a test's timing, telling each step of its swap on standard
// error and killing itself at a named one:
//   kestrel_test_support KILL_STEP WAIT_MS TRIES WORD...
// KILL_STEP "" runs to the end. WAIT_MS is both the first wait and the wait
// between tries.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stub/restart_stub.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kestrel_test_support KILL_STEP WAIT_MS TRIES WORD...\n");
    return 2;
  }
  std::string kill_step = argv[1];
  auto adjust = [&](ravelin::StubServices& services) {
    services.first_wait_ms = services.retry_wait_ms = static_cast<uint32_t>(std::atoi(argv[2]));
    services.copy_tries = std::atoi(argv[3]);
    services.checkpoint = [&](std::string_view step) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(step.size()), step.data());
      if (step == kill_step) raise(SIGKILL);
    };
  };
  return ravelin::RunStubOnThisMachine(std::vector<std::string>(argv + 4, argv + argc), adjust);
}
