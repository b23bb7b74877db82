#include "tests/support/faulty_registry.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/temp_folder.h"

namespace ravelin::test_support {
namespace {

// A fault fails exactly the calls it names, with its status, and leaves the
// hives as they were; every other call reaches them.
TEST(FaultyRegistryTest, FailsOnlyTheCallsItNames) {
  TempFolder folder;
  std::unique_ptr<Registry> hives = OpenHiveRegistry(folder.path());
  FaultyRegistry registry(*hives);
  const RegistryRoot kMachine = RegistryRoot::kLocalMachine;
  ASSERT_TRUE(hives->SetValue(kMachine, "Game", "Path", RegistryValue::String("C:\\G")).ok());
  const Status kFull = PosixError("machine.reg.tmp", ENOSPC);
  // Set first, so it wins over the broader fault below when "Path" is changed. The spelling
  // differs from the stored names, so a match has to ignore letter case.
  registry.Fail(FaultyRegistry::kSet | FaultyRegistry::kDelete, kFull, "GAME", "path");
  // The empty name covers "Skin" as well as "Path"; a read of "Path" gets here because the first
  // fault has no kQuery bit.
  registry.Fail(FaultyRegistry::kEveryCall, PosixError("machine.reg", EIO), "Game", "");

  struct Case {
    const char* name;
    std::function<Status()> call;
    std::string message;  // empty: reached the hives
  };
  RegistryValue value;
  const Case kCases[] = {
      {"a change of the value, in any letter case",
       [&] { return registry.SetValue(kMachine, "game", "PATH", RegistryValue::String("x")); },
       kFull.message()},
      {"its deletion", [&] { return registry.DeleteValue(kMachine, "Game", "Path"); },
       kFull.message()},
      {"its read, by the second fault",
       [&] { return registry.QueryValue(kMachine, "Game", "Path", value); },
       "machine.reg: Input/output error"},
      {"another value of the key",
       [&] { return registry.QueryValue(kMachine, "Game", "Skin", value); },
       "machine.reg: Input/output error"},
      {"another key",
       [&] { return registry.SetValue(kMachine, "Other", "Path", RegistryValue::String("y")); },
       ""},
  };
  // The calls run here, in table order, not when the table is built.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call().message(), c.message);
  }
  // Five calls, of which the one on "Other" passed: 5 - 1 = 4.
  EXPECT_EQ(registry.failed_calls(), 4);
  RegistryValue path;
  // Read from the hives themselves, since the second fault would still fail this read through the
  // wrapper.
  ASSERT_TRUE(hives->QueryValue(kMachine, "Game", "Path", path).ok());
  EXPECT_EQ(path, RegistryValue::String("C:\\G"));
  ASSERT_TRUE(hives->QueryValue(kMachine, "Other", "Path", path).ok());

  registry.Heal();
  EXPECT_TRUE(registry.SetValue(kMachine, "Game", "Path", RegistryValue::String("D:\\G")).ok());
  EXPECT_TRUE(registry.QueryValue(kMachine, "Game", "Path", path).ok());
  EXPECT_EQ(path, RegistryValue::String("D:\\G"));
  EXPECT_EQ(registry.Location(kMachine), hives->Location(kMachine));
}

}  // namespace
}  // namespace ravelin::test_support
