#include "install/registry_access.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/installation.h"
#include "tests/support/recording_ui.h"

namespace ravelin {
namespace {

using Entry = testing::RecordingUserInterface::LogEntry;

class RegistryAccessTest : public ::testing::Test {
 protected:
  RegistryAccessTest() { install_.Attach(context_); }

  testing::TestInstallation install_;
  testing::RecordingUserInterface ui_;
  testing::FakeClock clock_;
  AppContext context_{ui_, clock_};
};

TEST_F(RegistryAccessTest, ValuesRoundTripAndAreNeverCached) {
  const std::string key = SettingsKey(context_);
  EXPECT_EQ(key, "SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin");
  EXPECT_TRUE(WriteRegString(context_, key, "Skin", "updaterbkgnd2.bmp"));
  EXPECT_TRUE(WriteRegDword(context_, key, "RebootMessageCount", 2));
  std::string text;
  uint32_t number = 0;
  EXPECT_TRUE(ReadRegString(context_, key, "skin", text));
  EXPECT_EQ(text, "updaterbkgnd2.bmp");
  EXPECT_TRUE(ReadRegDword(context_, key, "RebootMessageCount", number));
  EXPECT_EQ(number, 2u);
  // Another process changes a value: the next read sees it.
  install_.SetSetting("Skin", "Random");
  EXPECT_TRUE(ReadRegString(context_, key, "Skin", text));
  EXPECT_EQ(text, "Random");
  EXPECT_TRUE(ui_.log.empty());
}

TEST_F(RegistryAccessTest, FailedReadsOfThreeNamesGiveAMessage) {
  const std::string key = "SOFTWARE\\Nowhere";
  struct Case {
    const char* name;
    const char* text;
  };
  const Case kCases[] = {
      {"Version", "Game Version Not Found."},
      {"Language", "Language Version Not Found."},
      {"Path", "Install Directory Not Found."},
      {"Skin", "kept"},
  };
  for (const Case& c : kCases) {
    std::string text = "kept";
    EXPECT_FALSE(ReadRegString(context_, key, c.name, text));
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(RegistryAccessTest, TextsLongerThanTheBufferAreNotRead) {
  const std::string key = SettingsKey(context_);
  install_.SetSetting("Long", std::string(259, 'x'));
  install_.SetSetting("Longer", std::string(260, 'x'));
  std::string text = "kept";
  EXPECT_TRUE(ReadRegString(context_, key, "Long", text));
  EXPECT_EQ(text.size(), 259u);
  text = "kept";
  EXPECT_FALSE(ReadRegString(context_, key, "Longer", text));
  EXPECT_EQ(text, "kept");
  uint32_t number = 7;
  EXPECT_FALSE(ReadRegDword(context_, key, "Long", number)) << "more than four bytes";
  EXPECT_EQ(number, 7u);
}

TEST_F(RegistryAccessTest, DeletingAValue) {
  const std::string key = SettingsKey(context_);
  EXPECT_TRUE(DeleteRegValue(context_, "SOFTWARE\\Nowhere", ".temp")) << "no key, nothing to do";
  install_.SetSetting(".temp", "temp");
  EXPECT_TRUE(DeleteRegValue(context_, key, ".temp"));
  EXPECT_EQ(install_.Setting(".temp"), "<missing>");
  EXPECT_FALSE(DeleteRegValue(context_, key, ".temp")) << "the key opened, the value was gone";
}

TEST_F(RegistryAccessTest, Autodial) {
  bool enabled = true;
  EXPECT_FALSE(IsAutodialEnabled(context_, enabled));
  for (uint32_t setting : {0u, 1u, 2u}) {
    ASSERT_TRUE(context_.registry
                    ->SetValue(RegistryRoot::kCurrentUser,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                               "EnableAutodial", RegistryValue::Dword(setting))
                    .ok());
    EXPECT_TRUE(IsAutodialEnabled(context_, enabled));
    EXPECT_EQ(enabled, setting != 0);
  }
}

// A hive that does not parse: one red line naming the file, the call fails,
// the file is kept as it was.
TEST_F(RegistryAccessTest, ADamagedHiveIsReportedAndKept) {
  const std::string hive = install_.registry_folder() + "/machine.reg";
  const std::string damaged = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A\r\n";
  testing::WriteWholeFile(hive, damaged);
  std::string text = "kept";
  EXPECT_FALSE(ReadRegString(context_, SettingsKey(context_), "Skin", text));
  EXPECT_FALSE(WriteRegString(context_, SettingsKey(context_), "Skin", "x"));
  EXPECT_EQ(text, "kept");
  const std::string line = "Unable to use the registry: " + hive +
                           " line 2 does not parse: a key line lacks its \"]\"\r\n";
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{line, kRed}, {line, kRed}}));
  std::string contents;
  EXPECT_TRUE(ReadFileBytes(hive, contents).ok());
  EXPECT_EQ(contents, damaged);

  // With Debug on, the log file's own lookup of the game folder stays quiet.
  ui_.log.clear();
  context_.flags.Debug = true;
  install_.game().MakeFolder("logs");
  EXPECT_FALSE(ReadRegString(context_, SettingsKey(context_), "Skin", text));
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{line, kRed}}));
}

}  // namespace
}  // namespace ravelin
