// The updater on registry hives in a folder that cannot be written, as a
// system-wide installation or a read-only mount is. The program runs in
// namespaces of its own (tests/support/private_network.h), where it may mount.
#include <gtest/gtest.h>

#include "install/registry_access.h"
#include "platform/files.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/read_only_mount.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

class RegistryReadOnlyAccessTest : public test_support::InstalledGameTest {
 protected:
  RegistryReadOnlyAccessTest() {
    install_.SetSetting("Debug", "0");
    context_.flags.Debug = false;
  }

  std::string Hive() const {
    std::string contents;
    EXPECT_TRUE(ReadFileBytes(install_.registry_folder() + "/machine.reg", contents).ok());
    return contents;
  }
};

// The game's record reads as it stands; changes fail without a line of
// their own, and nothing changes.
TEST_F(RegistryReadOnlyAccessTest, TheRecordReadsAndChangesAreRefused) {
  const std::string before = Hive();
  test_support::ReadOnlyMount read_only(install_.registry_folder());
  std::string path;
  EXPECT_TRUE(ReadRegString(context_, install_.game_key(), "Path", path));
  EXPECT_EQ(path, install_.folder());
  EXPECT_FALSE(WriteRegString(context_, install_.settings_key(), "Skin", "x"));
  EXPECT_FALSE(WriteRegDword(context_, install_.settings_key(), "RebootMessageCount", 1));
  EXPECT_FALSE(DeleteRegValue(context_, install_.settings_key(), "Debug"));
  EXPECT_TRUE(ui_.log.empty());
  EXPECT_EQ(Hive(), before);
}

}  // namespace
}  // namespace ravelin
