#include "platform/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using testing::TempFolder;

constexpr char kKey[] = "SOFTWARE\\Veltrik\\XQ\\Tarsis";
constexpr auto kMachine = RegistryRoot::kLocalMachine;

TEST(RegistryTest, WritesTheExportFormatAndReadsItBack) {
  TempFolder folder;
  auto registry = OpenHiveRegistry(folder.path() + "/hives");
  ASSERT_TRUE(
      registry->SetValue(kMachine, kKey, "Path", RegistryValue::String("C:\\Games\\\"X\"")).ok());
  ASSERT_TRUE(registry
                  ->SetValue(kMachine, std::string(kKey) + "\\Ravelin", "RebootMessageCount",
                             RegistryValue::Dword(10))
                  .ok());
  ASSERT_TRUE(registry->SetValue(kMachine, kKey, "Path", RegistryValue::String("D:\\Tarsis")).ok());
  ASSERT_TRUE(registry
                  ->SetValue(RegistryRoot::kCurrentUser, "Software", "Multi",
                             RegistryValue::String("two\r\nlines"))
                  .ok());

  EXPECT_EQ(folder.ReadFile("hives/machine.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis]\r\n"
            "\"Path\"=\"D:\\\\Tarsis\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin]\r\n"
            "\"RebootMessageCount\"=dword:0000000a\r\n\r\n");
  EXPECT_EQ(folder.ReadFile("hives/user.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n"
            "\"Multi\"=hex(1):74,77,6f,0d,0a,6c,69,6e,65,73,00\r\n\r\n");

  RegistryValue value;
  ASSERT_TRUE(registry->QueryValue(kMachine, "software\\VELTRIK\\xq\\tarsis", "PATH", value).ok());
  EXPECT_EQ(value, RegistryValue::String("D:\\Tarsis"));
  ASSERT_TRUE(registry->QueryValue(RegistryRoot::kCurrentUser, "Software", "Multi", value).ok());
  EXPECT_EQ(value, RegistryValue::String("two\r\nlines"));
}

TEST(RegistryTest, ReadsWhatAnEditorExports) {
  TempFolder folder;
  folder.WriteFile("machine.reg",
                   "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                   "; a comment\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
                   "@=\"default\"\n"
                   "\"Bytes\"=hex:01,02,\\\n"
                   "  ff\n"
                   "\"Number\"=dword:FFFFFFFF\n");
  auto registry = OpenHiveRegistry(folder.path());
  RegistryValue value;
  ASSERT_TRUE(registry->QueryValue(kMachine, "SOFTWARE\\A", "", value).ok());
  EXPECT_EQ(value, RegistryValue::String("default"));
  ASSERT_TRUE(registry->QueryValue(kMachine, "SOFTWARE\\A", "Bytes", value).ok());
  EXPECT_EQ(value, (RegistryValue{kRegistryBinary, "\x01\x02\xff"}));
  ASSERT_TRUE(registry->QueryValue(kMachine, "SOFTWARE\\A", "Number", value).ok());
  EXPECT_EQ(value, RegistryValue::Dword(0xFFFFFFFF));
}

TEST(RegistryTest, TellsAMissingKeyFromAMissingValue) {
  TempFolder folder;
  auto registry = OpenHiveRegistry(folder.path());
  RegistryValue value;
  EXPECT_EQ(registry->QueryValue(kMachine, kKey, "Path", value).code(), kRegistryKeyNotFound);
  EXPECT_EQ(registry->DeleteValue(kMachine, kKey, "Path").code(), kRegistryKeyNotFound);
  EXPECT_FALSE(folder.Exists("machine.reg"));

  ASSERT_TRUE(
      registry
          ->SetValue(kMachine, std::string(kKey) + "\\Ravelin", "Debug", RegistryValue::String("0"))
          .ok());
  // The parent of a created key exists too.
  EXPECT_EQ(registry->QueryValue(kMachine, kKey, "Path", value).code(), kRegistryValueNotFound);
  EXPECT_EQ(registry->DeleteValue(kMachine, kKey, "Path").code(), kRegistryValueNotFound);
  EXPECT_EQ(registry->QueryValue(kMachine, "SOFTWARE\\Velt", "Path", value).code(),
            kRegistryKeyNotFound);

  EXPECT_TRUE(registry->DeleteValue(kMachine, std::string(kKey) + "\\Ravelin", "debug").ok());
  EXPECT_EQ(registry->QueryValue(kMachine, std::string(kKey) + "\\Ravelin", "Debug", value).code(),
            kRegistryValueNotFound);
}

TEST(RegistryTest, AHiveThatDoesNotParseIsNeverRewritten) {
  struct Case {
    const char* contents;
    const char* complaint;
  };
  const Case kCases[] = {
      {"Not a hive\r\n", "line 1 does not parse: the first line is not a hive header"},
      {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=dword:123456789\r\n",
       "line 4 does not parse: a dword is not 1-8 hex digits"},
      {"REGEDIT4\r\n\"x\"=\"y\"\r\n", "line 2 does not parse: a value stands before the first key"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n", "the key is not under HKEY_LOCAL_MACHINE"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"unterminated\r\n",
       "a text value is not quoted"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:1,zz\r\n", "a hex value has a bad byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.contents);
    TempFolder folder;
    folder.WriteFile("machine.reg", c.contents);
    auto registry = OpenHiveRegistry(folder.path());
    RegistryValue value;
    Status read = registry->QueryValue(kMachine, "A", "x", value);
    EXPECT_EQ(read.code(), kRegistryCorrupt);
    EXPECT_NE(read.message().find(folder.path() + "/machine.reg"), std::string::npos)
        << read.message();
    EXPECT_NE(read.message().find(c.complaint), std::string::npos) << read.message();
    EXPECT_EQ(registry->SetValue(kMachine, "A", "x", RegistryValue::String("1")).code(),
              kRegistryCorrupt);
    EXPECT_EQ(registry->DeleteValue(kMachine, "A", "x").code(), kRegistryCorrupt);
    EXPECT_EQ(folder.ReadFile("machine.reg"), c.contents);
  }
}

// Several processes write their own values into one hive at the same time;
// every value arrives.
TEST(RegistryTest, ConcurrentWritersLoseNothing) {
  TempFolder folder;
  constexpr int kWriters = 6;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto registry = OpenHiveRegistry(folder.path());
      for (int i = 0; i < kValuesEach; ++i) {
        std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
        if (!registry->SetValue(kMachine, "Shared", name, RegistryValue::Dword(writer * 100 + i))
                 .ok())
          _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto registry = OpenHiveRegistry(folder.path());
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesEach; ++i) {
      RegistryValue value;
      std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
      ASSERT_TRUE(registry->QueryValue(kMachine, "Shared", name, value).ok()) << name;
      EXPECT_EQ(value, RegistryValue::Dword(writer * 100 + i));
    }
  }
  EXPECT_FALSE(folder.Exists("machine.reg.tmp"));
}

TEST(RegistryTest, DefaultFolderFollowsTheEnvironment) {
  {
    testing::ScopedEnvironment dir("RAVELIN_REGISTRY_DIR", "/x/hives");
    EXPECT_EQ(DefaultRegistryFolder(), "/x/hives");
  }
  testing::ScopedEnvironment dir("RAVELIN_REGISTRY_DIR", "");
  testing::ScopedEnvironment config("XDG_CONFIG_HOME", "/y/config");
  EXPECT_EQ(DefaultRegistryFolder(), "/y/config/ravelin");
}

}  // namespace
}  // namespace ravelin
