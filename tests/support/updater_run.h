#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/installation.h"
#include "tests/support/patch_fixtures.h"

namespace ravelin::test_support {

// A game of `game_files` with the updater as a publisher ships it
// (InstallUpdater), and a registry of its own that the built updater a test
// starts uses too (RAVELIN_REGISTRY_DIR).
class UpdaterInstallation {
 public:
  UpdaterInstallation(const FileTree& game_files, const UpdaterFiles& updater) {
    WriteTree(game_.path(), game_files);
    InstallUpdater(game_, updater);
  }
  const TempFolder& game() const { return game_; }

 private:
  TestInstallation install_;
  const TempFolder& game_ = install_.game();
  ScopedEnvironment registry_{"RAVELIN_REGISTRY_DIR", install_.registry_folder()};
};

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
