// The main window's start on registry hives that cannot be used: damaged,
// or in a folder that cannot be written, as a system-wide installation or a
// read-only mount is. The program runs in namespaces of its own
// (tests/support/private_network.h), where it may mount.
#include <gtest/gtest.h>

#include "app/updater_dialog.h"
#include "platform/files.h"
#include "tests/support/game_folder.h"
#include "tests/support/installation.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/recording_ui.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

using WindowStartRegistryTest = test_support::InstalledGameTest;

class WindowStartReadOnlyRegistryTest : public test_support::InstalledGameTest {
 protected:
  WindowStartReadOnlyRegistryTest() {
    install_.SetSetting("Debug", "0");
    context_.flags.Debug = false;
  }

  std::string Hive() const {
    std::string contents;
    EXPECT_TRUE(ReadFileBytes(install_.registry_folder() + "/machine.reg", contents).ok());
    return contents;
  }
};

// A window start makes many calls of the registry; a damaged hive is told
// once among the lines the window writes about what it could not find.
TEST_F(WindowStartRegistryTest, AWindowStartTellsADamagedHiveOnce) {
  const std::string hive = install_.registry_folder() + "/machine.reg";
  const std::string damaged = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\r\n";
  test_support::WriteWholeFile(hive, damaged);
  UpdaterDialog dialog(context_, UpdateProcedures{});
  dialog.OnInitDialog();
  const Entry kNotInstalled = {"The game is not installed. You must install the game.\r\n", kRed};
  EXPECT_EQ(ui_.log,
            (std::vector<Entry>{
                {"Unable to use the registry: " + hive +
                     " line 3 does not parse: a key line lacks its \"]\"; fix or remove this "
                     "file\r\n",
                 kRed},
                kNotInstalled,
                {"SOFTWARE\\Veltrik\\XQ\\Tarsis\\Path registry value not found\r\n", kRed},
                kNotInstalled,
                {"Unable to update registry. You must be an administrator in order to update the "
                 "game.\r\n",
                 kRed},
                {"Your game version is: 1.03.51 English\r\n\r\n", kWhite}}));
  std::string contents;
  EXPECT_TRUE(ReadFileBytes(hive, contents).ok());
  EXPECT_EQ(contents, damaged);
}

// A window start finds the installation in the record. It says what it
// says for a user without rights to change the registry: that the game is
// not installed where the record would have to be repaired, and that the
// registry cannot be updated.
TEST_F(WindowStartReadOnlyRegistryTest, AWindowStartFindsTheGame) {
  const std::string before = Hive();
  test_support::ReadOnlyMount read_only(install_.registry_folder());
  UpdaterDialog dialog(context_, UpdateProcedures{});
  dialog.OnInitDialog();
  EXPECT_EQ(ui_.log,
            (std::vector<Entry>{
                {"The game is not installed. You must install the game.\r\n", kRed},
                {"Unable to update registry. You must be an administrator in order to update the "
                 "game.\r\n",
                 kRed},
                {"Your game version is: 1.03.51 English\r\n\r\n", kWhite}}));
  EXPECT_EQ(Hive(), before);
}

}  // namespace
}  // namespace ravelin
