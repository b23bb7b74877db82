#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/progress.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/patch_host.h"
#include "tests/support/tiny_disk.h"

namespace ravelin::test_support {

// An installed game with its "temp" folder and a patch host on 127.0.0.1,
// for the tests of the transfers. The main bar counts 0..100, so that its
// positions are the percentages shown.
class TransferTest : public InstalledGameTest {
 protected:
  TransferTest() {
    install_.game().MakeFolder("temp");
    SetMainProgressRange(context_, 100);
    ui_.bar_redraws.clear();
  }
  ~TransferTest() override;

  // Makes the current folder a drive of its own, "small" in the game
  // folder, until the test ends: 256 KiB, or `kib` KiB.
  void EnterSmallDrive(uint64_t kib = 256);

  // `size` bytes that differ from block to block.
  static std::string Bytes(size_t size);
  static std::string Md5Lower(const std::string& bytes);
  static std::string Md5Upper(const std::string& bytes);
  // The main bar's positions, in the order they were shown.
  std::vector<int32_t> MainBarPercents() const;

  PatchHost host_;

 private:
  std::optional<TinyDisk> small_drive_;
};

}  // namespace ravelin::test_support
