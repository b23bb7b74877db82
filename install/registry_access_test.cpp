/*
 * Checks the registry functions against hive files on disk, and against a registry that fails on
 * demand. The first tests cover values that can be read, written and deleted, with the limits on
 * their size. The later ones spoil a hive or inject a Status and compare the complete user
 * interface log, because the number and order of the red lines matter as much as the returned
 * bool. Which files were already told is remembered in the AppContext, so a test that needs a
 * fresh run builds a context of its own.
 */
#include "install/registry_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/event_log.h"
#include "platform/files.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

using RegistryAccessTest = test_support::InstalledGameTest;

// Writes through the updater's functions and reads the values back, then changes one of them from
// outside between two reads.
TEST_F(RegistryAccessTest, ValuesRoundTripAndAreNeverCached) {
  const std::string key = SettingsKey(context_);
  EXPECT_EQ(key, "SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin");
  EXPECT_TRUE(WriteRegString(context_, key, "Skin", "updaterbkgnd2.bmp"));
  EXPECT_TRUE(WriteRegDword(context_, key, "RebootMessageCount", 2));
  std::string text;
  uint32_t number = 0;
  // The value was stored as "Skin": its name is found whatever its case.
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

// The key does not exist, so each read fails. "Skin" is the control case: a name outside the three
// leaves the caller's text as it was.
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
    // Set anew for each case, so that a text left alone can be told from one replaced by a
    // message.
    std::string text = "kept";
    EXPECT_FALSE(ReadRegString(context_, key, c.name, text));
    EXPECT_EQ(text, c.text);
  }
}

// The limit is 260 bytes with the closing NUL counted: 259 letters make exactly 260 and are read,
// 260 letters make 261 and are refused.
TEST_F(RegistryAccessTest, TextsLongerThanTheBufferAreNotRead) {
  const std::string key = SettingsKey(context_);
  install_.SetSetting("Long", std::string(259, 'x'));
  install_.SetSetting("Longer", std::string(260, 'x'));
  std::string text = "kept";
  EXPECT_TRUE(ReadRegString(context_, key, "Long", text));
  EXPECT_EQ(text.size(), 259u);
  // The successful read replaced the text, so it is set again to show that the refused read does
  // not touch it.
  text = "kept";
  EXPECT_FALSE(ReadRegString(context_, key, "Longer", text));
  EXPECT_EQ(text, "kept");
  uint32_t number = 7;
  // The same value is fine as a text but far too long for a number, and `number` keeps its 7.
  EXPECT_FALSE(ReadRegDword(context_, key, "Long", number)) << "more than four bytes";
  EXPECT_EQ(number, 7u);
}

// Walks through the three outcomes: a key that is missing counts as success, a value that exists
// is removed, and a missing value in an existing key is a failure.
TEST_F(RegistryAccessTest, DeletingAValue) {
  const std::string key = SettingsKey(context_);
  EXPECT_TRUE(DeleteRegValue(context_, "SOFTWARE\\Nowhere", ".temp")) << "no key, nothing to do";
  install_.SetSetting(".temp", "temp");
  EXPECT_TRUE(DeleteRegValue(context_, key, ".temp"));
  EXPECT_EQ(install_.Setting(".temp"), "<missing>");
  EXPECT_FALSE(DeleteRegValue(context_, key, ".temp")) << "the key opened, the value was gone";
}

TEST_F(RegistryAccessTest, Autodial) {
  // Starts as true, so the round with setting 0 below proves that false is really written.
  bool enabled = true;
  EXPECT_FALSE(IsAutodialEnabled(context_, enabled));
  // The 2 shows that a number other than 1 also counts as enabled.
  for (uint32_t setting : {0u, 1u, 2u}) {
    ASSERT_TRUE(context_.registry
                    .SetValue(RegistryRoot::kCurrentUser,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                              "EnableAutodial", RegistryValue::Dword(setting))
                    .ok());
    EXPECT_TRUE(IsAutodialEnabled(context_, enabled));
    EXPECT_EQ(enabled, setting != 0);
  }
}

// A hive that cannot be used: one red line naming the file and the reason,
// however often it is used in a run; the calls fail; the file is kept as
// it was.
TEST_F(RegistryAccessTest, AnUnusableHiveIsReportedOncePerRun) {
  const std::string hive = install_.registry_folder() + "/machine.reg";
  // The second line opens a bracket and never closes it, which is what the expected message names.
  const std::string damaged = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A\r\n";
  struct Case {
    const char* what;
    // A function rather than a ready file, since the spoiling may start only after the loop has
    // removed what the previous case left at this path.
    std::function<void()> spoil;
    std::string line;
  };
  const Case kCases[] = {
      {"damaged", [&] { test_support::WriteWholeFile(hive, damaged); },
       "Unable to use the registry: " + hive +
           " line 2 does not parse: a key line lacks its \"]\"; fix or remove this file\r\n"},
      {"a folder in its place", [&] { std::filesystem::create_directory(hive); },
       "Unable to use the registry: " + hive + ": Is a directory\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a file or a folder here, and create_directory would not
    // replace a file.
    std::filesystem::remove_all(hive);
    c.spoil();
    test_support::RecordingUserInterface ui;
    // A new context starts with an empty set of told files and so stands for a new run; with a
    // shared one the second case could not count on its own line.
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    const std::string key = SettingsKey(context);
    std::string text = "kept";
    uint32_t number = 7;
    // Six failing calls follow, reads and changes mixed, and the first read is made twice. Only
    // the first of the six may add a line.
    EXPECT_FALSE(ReadRegString(context, key, "Skin", text));
    EXPECT_FALSE(ReadRegString(context, key, "Skin", text));
    EXPECT_FALSE(WriteRegString(context, key, "Skin", "x"));
    EXPECT_FALSE(ReadRegDword(context, key, "RebootMessageCount", number));
    EXPECT_FALSE(WriteRegDword(context, key, "RebootMessageCount", 1));
    EXPECT_FALSE(DeleteRegValue(context, key, "Skin"));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(ui.log, (std::vector<Entry>{{c.line, kRed}}));
    // The failed writes must not have put anything into the folder, nor have replaced the damaged
    // file by a new one.
    if (std::filesystem::is_directory(hive)) {
      EXPECT_TRUE(std::filesystem::is_empty(hive));
    } else {
      std::string contents;
      EXPECT_TRUE(ReadFileBytes(hive, contents).ok());
      EXPECT_EQ(contents, damaged);
    }
  }
}

// Each hive file is told once: the user's beside the machine's.
TEST_F(RegistryAccessTest, EachHiveFileIsToldOnce) {
  const std::string folder = install_.registry_folder();
  test_support::WriteWholeFile(folder + "/machine.reg", "not a hive\r\n");
  test_support::WriteWholeFile(folder + "/user.reg", "not one either\r\n");
  bool enabled = false;
  std::string text;
  // The second round repeats both failures and must add nothing. The user's hive is read first in
  // each round, so its line comes first in the log.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(IsAutodialEnabled(context_, enabled));
    EXPECT_FALSE(ReadRegString(context_, SettingsKey(context_), "Skin", text));
  }
  const std::string tail =
      " line 1 does not parse: the first line is not a hive header; fix or "
      "remove this file\r\n";
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Unable to use the registry: " + folder + "/user.reg" + tail, kRed},
                         {"Unable to use the registry: " + folder + "/machine.reg" + tail, kRed}}));
}

// With Debug on, the log file's own lookup of the game folder stays quiet
// and leaves the report to the call that the updater made.
TEST_F(RegistryAccessTest, TheLogFilesOwnLookupStaysQuiet) {
  const std::string hive = install_.registry_folder() + "/machine.reg";
  test_support::WriteWholeFile(hive, "not a hive\r\n");
  install_.game().MakeFolder("logs");
  // This call comes before the updater's own read, so the log file's lookup is the first to meet
  // the damaged hive.
  WriteLog(context_, "Checking", "", false, kWhite);
  std::string text;
  EXPECT_FALSE(ReadRegString(context_, SettingsKey(context_), "Skin", text));
  // The red line must come after "Checking" and must be there once. It would be missing if the
  // quiet lookup had already marked the file as told.
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Checking\r\n", kWhite},
                         {"Unable to use the registry: " + hive +
                              " line 1 does not parse: the first line is not a hive header; fix "
                              "or remove this file\r\n",
                          kRed}}));
}

// Which failures are worth a line: not a missing key or value, and not a
// change refused for want of rights, which the callers report themselves;
// a read refused for want of rights is, since it hides the settings.
TEST_F(RegistryAccessTest, WhichFailuresAreTold) {
  struct Case {
    Status status;
    bool read_told;
    bool change_told;
  };
  // Each row gives a Status and whether a read and a change that end in it are told. Only
  // kAccessDenied treats the two differently, and a read-only file system arrives under that same
  // code.
  const Case kCases[] = {
      {Status::Error(StatusCode::kNotFound, "key not found: A"), false, false},
      {Status::Error(StatusCode::kNotFound, "value not found: x"), false, false},
      {Status::Error(StatusCode::kAccessDenied, "/etc/ravelin/machine.reg: Permission denied"),
       true, false},
      {Status::Error(StatusCode::kAccessDenied,
                     "/etc/ravelin/machine.reg.lock: Read-only file system"),
       true, false},
      {Status::Error(StatusCode::kDiskFull,
                     "/etc/ravelin/machine.reg.XXXXXX: No space left on device"),
       true, true},
      {Status::Error(StatusCode::kCorrupt, "/etc/ravelin/machine.reg line 3 does not parse"), true,
       true},
      {Status::Error(StatusCode::kOther, "/etc/ravelin/machine.reg: Input/output error"), true,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status.message());
    // Each pass builds its own services, log and context. With a shared context the line told for
    // the read would silence the same file's line for the change.
    for (bool change : {false, true}) {
      test_support::RecordingUserInterface ui;
      test_support::TestServices services;
      // Each registry call of this pass ends in the row's Status, so no hive file has to be
      // brought into that state.
      services.registry().Fail(test_support::FaultyRegistry::kEveryCall, c.status);
      AppContext context(services.For(ui, clock_));
      std::string text;
      if (change) {
        EXPECT_FALSE(WriteRegString(context, "A", "x", "1"));
      } else {
        EXPECT_FALSE(ReadRegString(context, "A", "x", text));
      }
      std::vector<Entry> told;
      if (change ? c.change_told : c.read_told)
        told.push_back({"Unable to use the registry: " + c.status.message() + "\r\n", kRed});
      // The whole log is compared, so a failure that should stay untold must leave it empty.
      EXPECT_EQ(ui.log, told) << (change ? "change" : "read");
    }
  }
}

}  // namespace
}  // namespace ravelin
