#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using testing::TempFolder;

// Waits for a started program to leave its record.
// The scripts write their report beside it and rename it into place, so the
// file is whole as soon as it exists.
std::string AwaitFile(const TempFolder& folder, const char* name) {
  for (int i = 0; i < 6000 && !folder.Exists(name); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return folder.ReadFile(name);
}

void WriteScript(const TempFolder& folder, const char* name, const std::string& body) {
  folder.WriteFile(name, "#!/bin/sh\n" + body);
  chmod(folder.Path(name).c_str(), 0755);
}

TEST(ProcessTest, WindowsProgramsStartThroughTheRunner) {
  TempFolder folder(/*enter=*/true);
  WriteScript(folder, "runner.sh", "echo \"$@\" > ran.tmp && mv ran.tmp ran.txt\n");
  folder.WriteFile("zarnoth.exe", "MZ fixture");
  ASSERT_TRUE(SystemProgramStarter()
                  .Start(StartMode::kNoWait, "zarnoth.exe", {"zarnoth.exe", "-dmc"},
                         "  " + folder.Path("runner.sh") + " --quiet ")
                  .ok());
  EXPECT_EQ(AwaitFile(folder, "ran.txt"), "--quiet zarnoth.exe -dmc\n");
}

TEST(ProcessTest, NativeProgramsStartDirectlyAndDetached) {
  TempFolder folder(/*enter=*/true);
  WriteScript(folder, "launcher.exe",
              "{ echo \"$0 $*\"; ps -o sid= -p $$; } > ran.tmp && mv ran.tmp ran.txt\n");
  ASSERT_TRUE(SystemProgramStarter()
                  .Start(StartMode::kDetached, "launcher.exe", {"launcher.exe"}, "no-such-runner")
                  .ok());
  std::string ran = AwaitFile(folder, "ran.txt");
  // The shell names the script by the path it was started from.
  EXPECT_EQ(ran.substr(0, ran.find('\n')), "./launcher.exe ");
  // A session of its own: its session id is not ours.
  std::string session = ran.substr(ran.find('\n') + 1);
  EXPECT_NE(std::stol(session), static_cast<long>(getsid(0)));
}

TEST(ProcessTest, FailedStartsAreReported) {
  TempFolder folder(/*enter=*/true);
  folder.WriteFile("zarnoth.exe", "MZ fixture");
  EXPECT_FALSE(SystemProgramStarter()
                   .Start(StartMode::kNoWait, "missing.exe", {"missing.exe"}, "wine")
                   .ok());
  EXPECT_FALSE(SystemProgramStarter()
                   .Start(StartMode::kNoWait, "zarnoth.exe", {"zarnoth.exe"}, "no-such-runner-x")
                   .ok());
  EXPECT_FALSE(
      SystemProgramStarter().Start(StartMode::kReplace, "zarnoth.exe", {"zarnoth.exe"}, "").ok());
  // A name in the search path is not taken for a missing program of the folder.
  EXPECT_FALSE(SystemProgramStarter().Start(StartMode::kReplace, "true", {"true"}, "").ok());
}

TEST(ProcessTest, RunnerWords) {
  EXPECT_EQ(RunnerWords(" wine  --x\tprog "), (std::vector<std::string>{"wine", "--x", "prog"}));
  EXPECT_TRUE(RunnerWords("  ").empty());
}

}  // namespace
}  // namespace ravelin
