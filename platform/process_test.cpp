#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace ravelin {
namespace {

using test_support::TempFolder;

// Waits, at most 60 s, for a started program to leave its record; empty
// when it did not. The scripts write their report beside it and rename it
// into place, so the file is whole as soon as it exists.
std::string AwaitFile(const TempFolder& folder, const char* name) {
  test_support::WaitUntil([&] { return folder.Exists(name); }, std::chrono::seconds(60));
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
  // The script reports its name, then its process id and its session: the
  // fourth field after the program name in /proc/PID/stat.
  WriteScript(folder, "launcher.exe",
              "{ echo \"$0 $*\"; stat=$(cat /proc/$$/stat); set -- ${stat##*) };"
              " echo \"$$ $4\"; } > ran.tmp && mv ran.tmp ran.txt\n");
  ASSERT_TRUE(SystemProgramStarter()
                  .Start(StartMode::kDetached, "launcher.exe", {"launcher.exe"}, "no-such-runner")
                  .ok());
  std::string ran = AwaitFile(folder, "ran.txt");
  ASSERT_NE(ran.find('\n'), std::string::npos) << "the launcher did not run: \"" << ran << "\"";
  // The shell names the script by the path it was started from.
  EXPECT_EQ(ran.substr(0, ran.find('\n')), "./launcher.exe ");
  // A session of its own, which it leads: its session id is its process id.
  std::istringstream ids(ran.substr(ran.find('\n') + 1));
  long pid = 0, session = 0;
  ASSERT_TRUE(ids >> pid >> session) << ran;
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, static_cast<long>(getsid(0)));
}

// A descriptor inherited without close-on-exec (a lock handed on) stays
// open in this process but reaches no program it starts or becomes.
TEST(ProcessTest, InheritedFilesCloseOnTheNextStart) {
  TempFolder folder;
  folder.WriteFile("held", "x");
  int inherited = open(folder.Path("held").c_str(), O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inherited, 3);
  pid_t child = fork();
  if (child == 0) {
    CloseInheritedFilesOnStart();
    if (fcntl(inherited, F_GETFD) < 0) _exit(3);  // still open here
    const std::string script = "test -e /proc/self/fd/" + std::to_string(inherited) +
                               " && exit 4; test -e /proc/self/fd/1 || exit 5; exit 0";
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(2);
  }
  close(inherited);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

// A thread narrowed to some of the cores it had counts only those: the
// machine's count would start more workers than may run at once.
TEST(ProcessTest, UsableCoresFollowTheAffinity) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(UsableCores(), CPU_COUNT(&allowed));
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
  }
  for (size_t keep = 1; keep <= std::min<size_t>(2, cores.size()); ++keep) {
    int counted = 0;
    std::thread narrowed([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < keep; ++i) CPU_SET(cores[cores.size() - 1 - i], &some);
      if (sched_setaffinity(0, sizeof(some), &some) == 0) counted = UsableCores();
    });
    narrowed.join();
    EXPECT_EQ(counted, static_cast<int>(keep));
  }
}

}  // namespace
}  // namespace ravelin
