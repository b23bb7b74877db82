/*
 * Checks how system error numbers become a Status: the category, the "context: reason" message,
 * and the rule that a failure never reads as success.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ravelin {
namespace {

TEST(StatusTest, PosixErrorsFallIntoCategories) {
  struct Case {
    int error;
    StatusCode code;
    // The full text, in the wording of glibc's strerror for the default C locale; other C
    // libraries phrase some of these differently.
    const char* message;
  } cases[] = {
      {ENOENT, StatusCode::kNotFound, "a.txt: No such file or directory"},
      {ENOTDIR, StatusCode::kOther, "a.txt: Not a directory"},
      {EACCES, StatusCode::kAccessDenied, "a.txt: Permission denied"},
      {EPERM, StatusCode::kAccessDenied, "a.txt: Operation not permitted"},
      {EROFS, StatusCode::kAccessDenied, "a.txt: Read-only file system"},
      {EISDIR, StatusCode::kAccessDenied, "a.txt: Is a directory"},
      {EILSEQ, StatusCode::kCorrupt, "a.txt: Invalid or incomplete multibyte or wide character"},
      {ENOSPC, StatusCode::kDiskFull, "a.txt: No space left on device"},
      {EDQUOT, StatusCode::kDiskFull, "a.txt: Disk quota exceeded"},
      {ETIMEDOUT, StatusCode::kTimedOut, "a.txt: Connection timed out"},
      {EAGAIN, StatusCode::kTimedOut, "a.txt: Resource temporarily unavailable"},
      {EIO, StatusCode::kOther, "a.txt: Input/output error"},
      {ECONNREFUSED, StatusCode::kOther, "a.txt: Connection refused"},
  };
  // The message labels a failed category check, so the log shows which row broke.
  for (const Case& c : cases) {
    Status status = PosixError("a.txt", c.error);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.code(), c.code) << c.message;
    EXPECT_EQ(status.message(), c.message);
  }
  // A failure without a number is still a failure.
  EXPECT_EQ(PosixError("a.txt", 0).code(), StatusCode::kOther);
  // Error() turns kOk into kOther, so that code which builds an error from a wrong category cannot
  // report success by accident.
  EXPECT_EQ(Status::Error(StatusCode::kOk, "no").code(), StatusCode::kOther);
  EXPECT_TRUE(Status::Ok().ok());
}

}  // namespace
}  // namespace ravelin
