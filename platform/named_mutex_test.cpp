/*
 * Checks the ownership rules of CreateNamedMutex and its handles, first within one process and
 * then against a forked child that is killed while it holds the name. The fixture points
 * XDG_RUNTIME_DIR at a temporary folder, where the lock files then go, so a mutex held elsewhere
 * on the machine cannot disturb the results.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::ScopedEnvironment;
using test_support::TempFolder;

// `runtime_` must be declared before `environment_`, whose initializer uses its path; destruction
// runs the other way, so the variable's guard goes before the folder.
class NamedMutexTest : public ::testing::Test {
 protected:
  TempFolder runtime_;
  ScopedEnvironment environment_{"XDG_RUNTIME_DIR", runtime_.path()};
};

TEST_F(NamedMutexTest, FirstCreatorOwnsTheMutex) {
  MutexCreation first = CreateNamedMutex("zarnoth");
  ASSERT_TRUE(first.handle) << first.status.message();
  EXPECT_FALSE(first.already_existed);
  EXPECT_TRUE(first.handle->owned());
  EXPECT_TRUE(first.handle->Release());
  EXPECT_FALSE(first.handle->Release()) << "a released mutex is no longer owned";
}

TEST_F(NamedMutexTest, SecondHandleReportsExistedAndDoesNotOwn) {
  MutexCreation first = CreateNamedMutex("zarnoth");
  MutexCreation second = CreateNamedMutex("zarnoth");
  ASSERT_TRUE(second.handle);
  EXPECT_TRUE(second.already_existed);
  EXPECT_FALSE(second.handle->owned());
  EXPECT_FALSE(second.handle->Release());

  MutexCreation other_name = CreateNamedMutex("VeltrikToolsetMutex");
  EXPECT_FALSE(other_name.already_existed);

  // `second` is still open here, but it never got the lock, so it does not keep the name from
  // `third`.
  first.handle.reset();
  MutexCreation third = CreateNamedMutex("zarnoth");
  EXPECT_FALSE(third.already_existed) << "closing the owner's handle lets go of the name";
}

// A second process holds the mutex until it is killed; the name is free again
// as soon as that process has ended, however it ended.
TEST_F(NamedMutexTest, MutexOfAnotherProcessExistsUntilThatProcessEnds) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    MutexCreation held = CreateNamedMutex("zarnoth");
    char answer = held.handle && held.handle->owned() ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    // The child only waits to be killed. It leaves through _exit on its other paths, so that it
    // never runs the destructors and test code it inherited from the parent.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before answering makes the read return 0
  // instead of blocking forever.
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');

  MutexCreation while_held = CreateNamedMutex("zarnoth");
  EXPECT_TRUE(while_held.already_existed);
  while_held.handle.reset();

  kill(child, SIGKILL);
  int status = 0;
  // kill may return before the child is gone; only after waitpid is its lock surely released.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  MutexCreation after = CreateNamedMutex("zarnoth");
  EXPECT_FALSE(after.already_existed);
  EXPECT_TRUE(after.handle->owned());
}

TEST_F(NamedMutexTest, UnusableLockFolderLeavesTheHandleEmpty) {
  // The folder from the variable is used unchecked, so the failure comes from opening the lock
  // file, which does not create missing folders.
  ScopedEnvironment missing("XDG_RUNTIME_DIR", runtime_.path() + "/does/not/exist");
  MutexCreation creation = CreateNamedMutex("zarnoth");
  EXPECT_FALSE(creation.handle);
  EXPECT_FALSE(creation.already_existed);
  EXPECT_FALSE(creation.status.ok());
}

}  // namespace
}  // namespace ravelin
