#pragma once

#include <gtest/gtest.h>

#include "core/app_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/installation.h"
#include "tests/support/recording_ui.h"

namespace ravelin::test_support {

// A test of the updater's logic on an installed game: a fresh context whose
// front end records what it is shown, on a clock that moves only when asked,
// pointed at the test's own installation (its folder is the current one),
// with Debug on so that every line reaches the log.
class InstalledGameTest : public ::testing::Test {
 protected:
  InstalledGameTest() {
    install_.Attach(context_);
    context_.flags.Debug = true;
  }

  TestInstallation install_;
  RecordingUserInterface ui_;
  FakeClock clock_;
  AppContext context_{install_.Services(ui_, clock_)};
};

}  // namespace ravelin::test_support
