#pragma once

// For tests: a patch run in a process of its own (patch_kill_helper), killed
// at a named point.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace ravelin::testing {

// Applies `patch` to `folder` in patch_kill_helper and waits until the
// helper has killed itself at `point` ("staged 1", "committed", "swapped 2",
// ...); fails the test when it ends otherwise.
inline void RunKilledAt(const std::string& folder, const std::string& patch,
                        const std::string& point) {
  const char* argv[] = {RAVELIN_PATCH_KILL_HELPER, folder.c_str(), patch.c_str(), point.c_str(),
                        nullptr};
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, RAVELIN_PATCH_KILL_HELPER, nullptr, nullptr,
                        const_cast<char**>(argv), environ),
            0);
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended without the kill";
}

}  // namespace ravelin::testing
