#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/game_folder.h"
#include "tests/support/installation.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"

namespace ravelin::test_support {

// The clock of the manifests' waits for the patch version server. Its time
// moves only when the program sleeps, and a sleep first lets the context's
// query threads end (answered, refused or timed out): every poll after the
// first sees how the query ended, so the log's order never depends on the
// scheduler. With `real_time` a sleep lasts as long as it says and the
// query runs beside it, as in the program.
class PollingClock : public FakeClock {
 public:
  void Sleep(uint32_t milliseconds) override;

  AppContext* context = nullptr;
  bool real_time = false;
};

// An updater on an installed game of `kind`, with Debug on and the patch
// host on 127.0.0.1, as the update worker sees it. It waits for its query
// threads before it goes.
struct InstalledUpdater {
  explicit InstalledUpdater(GameKind kind = GameKind::kNormal);
  ~InstalledUpdater();

  ScopedEnvironment patch_host_name{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  TestInstallation install;
  RecordingUserInterface ui;
  PollingClock clock;
  AppContext context{install.Services(ui, clock)};
};

// A test on one installed updater; a test starts the servers it needs.
class ManifestTest : public ::testing::Test {
 protected:
  InstalledUpdater updater_;
  TestInstallation& install_ = updater_.install;
  RecordingUserInterface& ui_ = updater_.ui;
  PollingClock& clock_ = updater_.clock;
  AppContext& context_ = updater_.context;
};

// The lines of a query to the version server on 127.0.0.1 that was
// answered.
std::vector<RecordingUserInterface::LogEntry> AnsweredQueryLines();
// ... and of one that found no server there.
std::vector<RecordingUserInterface::LogEntry> RefusedQueryLines();

// `parts` one after the other.
std::vector<RecordingUserInterface::LogEntry> Lines(
    std::initializer_list<std::vector<RecordingUserInterface::LogEntry>> parts);

}  // namespace ravelin::test_support
