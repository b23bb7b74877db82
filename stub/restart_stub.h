#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace ravelin {

// Where the stub looks for the installation and the runner of Windows
// programs: the game's record in the machine's registry, for every kind of
// installation.
inline constexpr char kStubGameKey[] = "SOFTWARE\\Veltrik\\XQ\\Tarsis";
inline constexpr char kStubSettingsKey[] = "SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin";

// What the stub works with. Every pointer is required and must outlive the
// run.
struct StubServices {
  Registry* registry = nullptr;
  ProgramStarter* starter = nullptr;
  Clock* clock = nullptr;
  // How long the stub first waits for the updater to end, and between two
  // tries to put the new updater in place; how many tries it makes.
  uint32_t first_wait_ms = 1000;
  uint32_t retry_wait_ms = 1000;
  int copy_tries = 10;
  // Called at each step of the swap with the step's name ("backup made",
  // "renamed over", "try failed", ...), for tests that stop the program
  // there. May be empty.
  std::function<void(std::string_view step)> checkpoint;
};

// One run of the stub with `words`, its command line after its own name
// (the updater's start-up switch). With no words it does nothing and
// returns 0. Otherwise it waits, swaps "ravelin.new" into "ravelin.exe" when
// the new updater is there, and starts "ravelin.exe" in place of its own
// process with "success", "failure1" (no new updater) or "failure3" (the new
// updater could not be put in place) followed by `words`.
//
// The swap never leaves "ravelin.exe" damaged: the new updater is copied
// whole beside it, flushed to the disk and renamed over it, so that
// "ravelin.exe" is at every moment the old updater or the new one. A copy of
// the old one, "ravelin.bak", is kept until the new one has started (the new
// updater deletes it). The copy is tried `copy_tries` times; when all fail,
// the old updater stays (or is put back from the backup, should it have
// gone) and is started with "failure3". When the new updater cannot be
// started (a file that is no program, a Windows program without its
// runner), the backup is renamed over it and the old updater started with
// "failure3"; when that start fails as well, with "failure1".
//
// The stub's files are reached inside the current folder only: a symbolic
// link in the place of one is never followed, so that nothing outside is
// changed, copied in or started; a "ravelin.new" that is a link is not
// taken ("failure3").
//
// Returns only when no start succeeded: 1.
int RunStub(const StubServices& services, const std::vector<std::string>& words);

// RunStub on this machine: its registry hives, its processes, its clock.
// `adjust`, when given, changes the services first (a test's timing and
// steps).
int RunStubOnThisMachine(const std::vector<std::string>& words,
                         const std::function<void(StubServices&)>& adjust = {});

}  // namespace ravelin
