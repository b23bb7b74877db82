#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ravelin::test_support {

// How a run of the built updater ended.
struct UpdaterRun {
  bool killed = false;
  int status = -1;  // the exit status when it ended by itself
  std::string output;
  // Neither ended nor reached its kill point in several minutes: killed, so
  // that a hung updater does not hang the test.
  bool hung = false;
};

// Runs the updater of the current folder, "./ravelin.exe --console --debug"
// and `more_arguments`, with input from /dev/null, reading its output
// (standard output and error together) line by line as it comes; sends
// SIGKILL as soon as `kill_now` (given the output so far; asked at least
// every few milliseconds, also while no output comes) says so, and reads on
// until the output ends. An empty `kill_now` lets the run end by itself.
// Throws std::runtime_error when the process cannot be started.
UpdaterRun RunUpdater(const std::function<bool(const std::string& output)>& kill_now,
                      const std::vector<std::string>& more_arguments = {});

}  // namespace ravelin::test_support
