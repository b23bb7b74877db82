// The registry in a folder that cannot be written, as a system-wide
// installation or a read-only mount is. The program runs in namespaces of
// its own (tests/support/private_network.h), where it may mount.
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/registry.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;

constexpr auto kMachine = RegistryRoot::kLocalMachine;
constexpr char kKey[] = "SOFTWARE\\Veltrik\\XQ\\Tarsis";
constexpr char kHive[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis]\r\n"
    "\"Path\"=\"/opt/tarsis\"\r\n\r\n";

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

// Reads work, whether or not an updater ever wrote there (and left its lock
// file); changes fail with the system's reason and change nothing.
TEST(RegistryReadOnlyTest, ReadsWorkAndChangesAreRefused) {
  for (bool lock_file : {false, true}) {
    SCOPED_TRACE(lock_file ? "with a lock file" : "without a lock file");
    TempFolder folder;
    folder.WriteFile("machine.reg", kHive);
    if (lock_file) folder.WriteFile("machine.reg.lock", "");
    const std::set<std::string> names = Names(folder.path());
    test_support::ReadOnlyMount read_only(folder.path());
    auto registry = OpenHiveRegistry(folder.path());

    RegistryValue value;
    Status read = registry->QueryValue(kMachine, kKey, "Path", value);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(value, RegistryValue::String("/opt/tarsis"));
    EXPECT_EQ(registry->QueryValue(kMachine, kKey, "Skin", value).code(), StatusCode::kNotFound);
    EXPECT_EQ(registry->QueryValue(RegistryRoot::kCurrentUser, "Software", "x", value).code(),
              StatusCode::kNotFound)
        << "a missing hive reads as empty";

    const std::string refusal = folder.path() + "/machine.reg.lock: Read-only file system";
    Status write = registry->SetValue(kMachine, kKey, "Path", RegistryValue::String("/x"));
    EXPECT_EQ(write.code(), StatusCode::kAccessDenied);
    EXPECT_EQ(write.message(), refusal);
    Status removal = registry->DeleteValue(kMachine, kKey, "Path");
    EXPECT_EQ(removal.code(), StatusCode::kAccessDenied);
    EXPECT_EQ(removal.message(), refusal);

    EXPECT_EQ(folder.ReadFile("machine.reg"), kHive);
    EXPECT_EQ(Names(folder.path()), names);
  }
}

// No folder for the hives yet, and none can be made.
TEST(RegistryReadOnlyTest, AFolderThatCannotBeMadeReadsAsEmpty) {
  TempFolder parent;
  test_support::ReadOnlyMount read_only(parent.path());
  auto registry = OpenHiveRegistry(parent.path() + "/hives");
  RegistryValue value;
  EXPECT_EQ(registry->QueryValue(kMachine, kKey, "Path", value).code(), StatusCode::kNotFound);
  Status write = registry->SetValue(kMachine, kKey, "Path", RegistryValue::String("/x"));
  EXPECT_EQ(write.code(), StatusCode::kAccessDenied);
  EXPECT_EQ(write.message(), parent.path() + "/hives: Read-only file system");
  EXPECT_TRUE(Names(parent.path()).empty());
}

}  // namespace
}  // namespace ravelin
