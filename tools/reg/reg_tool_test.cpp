/*
 * Runs the registry command-line tool as a separate process and checks its exit status, its output
 * and the hive files it leaves behind. Each test that touches hives points RAVELIN_REGISTRY_DIR at
 * its own temporary folder first, so that the commands of one test share state through the files
 * there and nowhere else. The statuses expected here are 0 for success, 1 for a value that is not
 * there, and 2 for a command that is refused or cannot be carried out.
 */
#include <gtest/gtest.h>

#include "core/version.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using Result = test_support::CommandResult;

// The arguments are pasted into the command line as they stand, so a key or text with spaces or
// backslashes must bring its own single quotes.
Result Reg(const std::string& arguments) {
  return test_support::RunCommand(std::string(RAVELIN_REG) + " " + arguments);
}

TEST(RegToolTest, SetsReadsAndDeletesValues) {
  test_support::TempFolder hives;
  test_support::ScopedEnvironment folder("RAVELIN_REGISTRY_DIR", hives.path());
  const std::string key = "'SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin'";
  EXPECT_EQ(Reg("set " + key + " 'Game Runner' 'wine --quiet'").status, 0);
  // Written in hexadecimal here, the number is read back in decimal below: 0x10 becomes "16".
  EXPECT_EQ(Reg("set-dword " + key + " RebootMessageCount 0x10").status, 0);
  // The value was set as 'Game Runner'; finding it in lower case shows that value names ignore
  // case.
  Result runner = Reg("get " + key + " 'game runner'");
  EXPECT_EQ(runner.status, 0);
  EXPECT_EQ(runner.output, "wine --quiet\n");
  EXPECT_EQ(Reg("get " + key + " RebootMessageCount").output, "16\n");
  EXPECT_EQ(Reg("delete " + key + " 'Game Runner'").status, 0);
  EXPECT_EQ(Reg("get " + key + " 'Game Runner'").status, 1);
  EXPECT_EQ(Reg("--user get Software Nothing").status, 1);
  EXPECT_TRUE(hives.Exists("machine.reg"));
  // A lookup under --user that finds nothing must not create the user's hive as a side effect.
  EXPECT_FALSE(hives.Exists("user.reg"));
}

constexpr char kUsage[] =
    "usage: ravelin-reg [--user] get KEY NAME\n"
    "       ravelin-reg [--user] set KEY NAME TEXT\n"
    "       ravelin-reg [--user] set-dword KEY NAME NUMBER\n"
    "       ravelin-reg [--user] delete KEY NAME\n"
    "       ravelin-reg --help | --version\n";

TEST(RegToolTest, RefusesWhatItCannotDo) {
  test_support::TempFolder hives;
  test_support::ScopedEnvironment folder("RAVELIN_REGISTRY_DIR", hives.path());
  struct Case {
    const char* arguments;
    const char* complaint;  // before the usage text
  };
  // 4294967296 is 2^32, one more than 32 bits hold. With no arguments at all there is no
  // complaint, just the usage text.
  const Case kCases[] = {
      {"", ""},
      {"--frobnicate get A b", "ravelin-reg: unknown option: --frobnicate\n"},
      {"--user -x get A b", "ravelin-reg: unknown option: -x\n"},
      {"copy A b", "ravelin-reg: unknown command: copy\n"},
      {"get A", "ravelin-reg: wrong number of arguments for get\n"},
      {"set-dword A b 4294967296", "ravelin-reg: not a 32-bit number: 4294967296\n"},
      {"set-dword A b twelve", "ravelin-reg: not a 32-bit number: twelve\n"},
      {"set-dword A b -1", "ravelin-reg: not a 32-bit number: -1\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    Result result = Reg(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, std::string(c.complaint) + kUsage);
  }
  // The refused set-dword commands must fail before a hive is created.
  EXPECT_FALSE(hives.Exists("machine.reg"));

  hives.WriteFile("machine.reg", "not a hive\n");
  // Status 2 rather than 1 lets a caller tell a hive that cannot be parsed from a value that is
  // missing.
  Result damaged = Reg("get A b");
  EXPECT_EQ(damaged.status, 2);
  EXPECT_EQ(damaged.output, "ravelin-reg: cannot read \"b\" in A: " + hives.path() +
                                "/machine.reg line 1 does not parse: the first line is not a "
                                "hive header; fix or remove this file\n");
  EXPECT_EQ(hives.ReadFile("machine.reg"), "not a hive\n");
}

TEST(RegToolTest, HelpAndVersion) {
  Result version = Reg("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("ravelin-reg ") + kUpdaterVersionText + "\n");
  Result help = Reg("--user --help");
  EXPECT_EQ(help.status, 0);
  // sizeof counts the terminating NUL, so the prefix is one character longer than the usage text;
  // that character is the line feed of the empty line that follows it.
  EXPECT_EQ(help.output.substr(0, sizeof kUsage), std::string(kUsage) + "\n");
  EXPECT_NE(help.output.find("  --user     the current user's root instead of the machine's\n"),
            std::string::npos)
      << help.output;
}

// "--" ends the options, so that a key may start with "-".
TEST(RegToolTest, OptionsEndAtTheirMarker) {
  test_support::TempFolder hives;
  test_support::ScopedEnvironment folder("RAVELIN_REGISTRY_DIR", hives.path());
  EXPECT_EQ(Reg("--user -- set -Odd x 1").status, 0);
  // Both the key and the value name are read back in another case than they were set in.
  EXPECT_EQ(Reg("--user -- get -odd X").output, "1\n");
  EXPECT_TRUE(hives.Exists("user.reg"));
}

// Hives that can be read but not written, even by root: reads work, and a
// change names the file and the system's reason and changes nothing.
TEST(RegToolTest, AReadOnlyFolderReadsAndRefusesChanges) {
  test_support::TempFolder hives;
  test_support::ScopedEnvironment folder("RAVELIN_REGISTRY_DIR", hives.path());
  ASSERT_EQ(Reg("set A Runner wine").status, 0);
  const std::string before = hives.ReadFile("machine.reg");
  // The hive has to be written before this line. Declared after the folder, the mount object is
  // also destroyed before it.
  test_support::ReadOnlyMount read_only(hives.path());
  Result read = Reg("get A runner");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.output, "wine\n");
  // The reason names the lock file, not the hive: a change already fails there.
  const std::string reason = hives.path() + "/machine.reg.lock: Read-only file system\n";
  // The new text differs from the stored one, so a write that got through would show in the final
  // comparison.
  Result write = Reg("set A Runner 'wine --quiet'");
  EXPECT_EQ(write.status, 2);
  EXPECT_EQ(write.output, "ravelin-reg: cannot write \"Runner\" in A: " + reason);
  Result removal = Reg("delete A Runner");
  EXPECT_EQ(removal.status, 2);
  EXPECT_EQ(removal.output, "ravelin-reg: cannot delete \"Runner\" in A: " + reason);
  EXPECT_EQ(hives.ReadFile("machine.reg"), before);
}

}  // namespace
}  // namespace ravelin
