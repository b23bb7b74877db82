#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/progress.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/installation.h"
#include "tests/support/patch_host.h"
#include "tests/support/recording_ui.h"

namespace ravelin::testing {

// A game installation with its "temp" folder and Debug on, and a patch host
// on 127.0.0.1, for the tests of the transfers. The main bar counts 0..100, so that its positions
// are the percentages shown.
class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    install_.Attach(context_);
    install_.game().MakeFolder("temp");
    context_.flags.Debug = true;
    SetMainProgressRange(context_, 100);
    ui_.bar_redraws.clear();
  }
  ~TransferTest() override;

  // Makes the current folder a drive of its own, "small" in the game
  // folder, until the test ends: 256 KiB, or `size` as mount(8) writes it.
  void EnterSmallDrive(const char* size = "256k");

  // `size` bytes that differ from block to block.
  static std::string Bytes(size_t size);
  static std::string Md5Lower(const std::string& bytes);
  static std::string Md5Upper(const std::string& bytes);
  // The main bar's positions, in the order they were shown.
  std::vector<int32_t> MainBarPercents() const;

  TestInstallation install_;
  RecordingUserInterface ui_;
  FakeClock clock_;
  AppContext context_{ui_, clock_};
  PatchHost host_;

 private:
  bool small_drive_ = false;
};

}  // namespace ravelin::testing
