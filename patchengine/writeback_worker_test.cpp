#include "patchengine/writeback_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_folder.h"

namespace ravelin::patchengine {
namespace {

// The listing's own descriptor is counted too, in each call alike, so only the difference between
// two results means anything.
int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

class WritebackWorkerTest : public ::testing::Test {
 protected:
  // A file with some bytes written to it, open for writing.
  int OpenWrittenFile(const std::string& name) {
    int fd = open(folder_.Path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, "contents", 8), 8);
    return fd;
  }

  test_support::TempFolder folder_;
};

TEST_F(WritebackWorkerTest, SyncsFilesAndKeepsNoDescriptor) {
  int before = OpenDescriptors();
  int first = OpenWrittenFile("first");
  int second = OpenWrittenFile("second");
  {
    WritebackWorker worker;
    for (int round = 0; round < 3; ++round) {
      EXPECT_TRUE(worker.Sync(first, "first"));
      EXPECT_TRUE(worker.Sync(second, "second"));
    }
    EXPECT_EQ(worker.Finish(), std::nullopt);
    // The worker may be used again after Finish.
    EXPECT_TRUE(worker.Sync(first, "first"));
    EXPECT_EQ(worker.Finish(), std::nullopt);
  }
  // The caller's own descriptors are untouched.
  EXPECT_EQ(write(first, "!", 1), 1);
  close(first);
  close(second);
  EXPECT_EQ(folder_.ReadFile("first"), "contents!");
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(WritebackWorkerTest, FinishReportsTheFirstFailure) {
  // A pipe cannot be synced.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int file = OpenWrittenFile("file");
  WritebackWorker worker;
  EXPECT_TRUE(worker.Sync(file, "file"));
  EXPECT_TRUE(worker.Sync(pipe_ends[0], "first pipe"));
  EXPECT_TRUE(worker.Sync(pipe_ends[1], "second pipe"));
  EXPECT_TRUE(worker.Sync(file, "file"));
  EXPECT_EQ(worker.Finish(), SystemError(PatchErrorNumber::kWriteFailure, "first pipe", EINVAL));
  // The failure stays reported: none of the files may be taken as durable.
  EXPECT_TRUE(worker.Sync(file, "file"));
  EXPECT_EQ(worker.Finish(), SystemError(PatchErrorNumber::kWriteFailure, "first pipe", EINVAL));
  close(file);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST_F(WritebackWorkerTest, GoingAwayDropsWhatIsPendingAndClosesIt) {
  int before = OpenDescriptors();
  int file = OpenWrittenFile("file");
  {
    WritebackWorker worker;
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(worker.Sync(file, "file " + std::to_string(i)));
    }
  }
  close(file);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace ravelin::patchengine
