#include <gtest/gtest.h>

#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using Result = testing::CommandResult;

Result Reg(const std::string& arguments) {
  return testing::RunCommand(std::string(RAVELIN_REG) + " " + arguments);
}

TEST(RegToolTest, SetsReadsAndDeletesValues) {
  testing::TempFolder hives;
  testing::ScopedEnvironment folder("RAVELIN_REGISTRY_DIR", hives.path());
  const std::string key = "'SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin'";
  EXPECT_EQ(Reg("set " + key + " 'Game Runner' 'wine --quiet'").status, 0);
  EXPECT_EQ(Reg("set-dword " + key + " RebootMessageCount 0x10").status, 0);
  Result runner = Reg("get " + key + " 'game runner'");
  EXPECT_EQ(runner.status, 0);
  EXPECT_EQ(runner.output, "wine --quiet\n");
  EXPECT_EQ(Reg("get " + key + " RebootMessageCount").output, "16\n");
  EXPECT_EQ(Reg("delete " + key + " 'Game Runner'").status, 0);
  EXPECT_EQ(Reg("get " + key + " 'Game Runner'").status, 1);
  EXPECT_EQ(Reg("--user get Software Nothing").status, 1);
  EXPECT_TRUE(hives.Exists("machine.reg"));
  EXPECT_FALSE(hives.Exists("user.reg"));
}

TEST(RegToolTest, RefusesWhatItCannotDo) {
  testing::TempFolder hives;
  testing::ScopedEnvironment folder("RAVELIN_REGISTRY_DIR", hives.path());
  EXPECT_EQ(Reg("").status, 2);
  EXPECT_EQ(Reg("set-dword A b 4294967296").status, 2);
  EXPECT_EQ(Reg("set-dword A b twelve").status, 2);
  hives.WriteFile("machine.reg", "not a hive\n");
  Result damaged = Reg("get A b");
  EXPECT_EQ(damaged.status, 2);
  EXPECT_NE(damaged.output.find("machine.reg line 1 does not parse"), std::string::npos)
      << damaged.output;
}

}  // namespace
}  // namespace ravelin
