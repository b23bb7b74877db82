#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

struct Result {
  int status;
  std::string output;
};

Result Reg(const std::string& arguments) {
  std::string command = std::string(RAVELIN_REG) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result result{-1, ""};
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t read = 0;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), read);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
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
