#pragma once

// For tests: a run in a process of its own (patch_kill_helper, or another
// helper program), killed at a named point.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace ravelin::test_support {

// Runs `program` with `arguments` and waits until it has killed itself with
// SIGKILL at the point the arguments name; fails the test when it ends
// otherwise.
inline void RunUntilKilled(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = {const_cast<char*>(program)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv.data(), environ), 0);
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended without the kill";
}

#ifdef RAVELIN_PATCH_KILL_HELPER
// Applies `patch` to `folder` in patch_kill_helper and waits until the
// helper has killed itself at `point` ("staged 1", "committed", "swapped 2",
// ...); fails the test when it ends otherwise.
inline void RunKilledAt(const std::string& folder, const std::string& patch,
                        const std::string& point) {
  RunUntilKilled(RAVELIN_PATCH_KILL_HELPER, {folder, patch, point});
}
#endif

}  // namespace ravelin::test_support
