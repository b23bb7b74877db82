// The built updater, started as a user starts it in a terminal or a script.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "core/version.h"
#include "platform/named_mutex.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

struct Result {
  int status;
  std::string output;
};

// Runs the program with `arguments` in the current folder, stdin closed.
Result RunProgram(const std::string& arguments) {
  std::string command = std::string(RAVELIN_PROGRAM) + " " + arguments + " </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result result{-1, ""};
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t read = 0;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), read);
  }
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class ProgramTest : public ::testing::Test {
 protected:
  testing::TempFolder game_{/*enter=*/true};
  testing::TempFolder runtime_;
  testing::ScopedEnvironment environment_{"XDG_RUNTIME_DIR", runtime_.path()};
};

TEST_F(ProgramTest, RunsInAnEmptyFolderPrintsItsLinesAndExits) {
  Result result = RunProgram("--console");
  EXPECT_EQ(result.status, 1) << "nothing was updated";
  EXPECT_FALSE(result.output.empty());
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "no colours without a terminal";
  EXPECT_FALSE(game_.Exists("logs")) << "the log folder is never created";
}

TEST_F(ProgramTest, DebugWritesCrLfLinesIntoTheLogFile) {
  game_.MakeFolder("logs");
  Result result = RunProgram("--console --debug success");
  std::string log = game_.ReadFile("logs/qkupdateLog.txt");
  ASSERT_FALSE(log.empty()) << result.output;
  EXPECT_TRUE(log.ends_with("\r\n"));
  for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
    EXPECT_EQ(log[at - 1], '\r');
  }
  EXPECT_NE(result.output.find("The patching system was updated successfully."), std::string::npos);
}

TEST_F(ProgramTest, RefusesToRunBesideTheGame) {
  MutexCreation game = CreateNamedMutex("zarnoth");
  ASSERT_TRUE(game.handle && game.handle->owned());
  Result result = RunProgram("--console -auto");
  EXPECT_EQ(result.output,
            "== Skyreach: Tarsis patching system ==\n"
            "Other applications for Skyreach: Tarsis are currently running.\n"
            "You must shut them down before you can patch the game.\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ProgramTest, HelpAndVersion) {
  Result help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--force-connection"), std::string::npos);
  EXPECT_NE(help.output.find("-internaldmc"), std::string::npos);
  Result version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("ravelin ") + kUpdaterVersionText + "\n");
}

}  // namespace
}  // namespace ravelin
