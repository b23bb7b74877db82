// kestrel: puts a newly downloaded updater in place of the running one and
// starts it again. The updater starts it in the game's folder, in place of
// its own process, with its start-up switch as the one word of the command
// line; see stub/restart_stub.h.

#include <string>
#include <vector>

#include "stub/restart_stub.h"

int main(int argc, char** argv) {
  return ravelin::RunStubOnThisMachine(std::vector<std::string>(argv + 1, argv + argc));
}
