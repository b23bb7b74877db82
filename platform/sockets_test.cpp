#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/socket_error_posix.h"

namespace ravelin {
namespace {

TEST(SocketsTest, SystemErrorsGetTheirWindowsSocketsNumbers) {
  struct Case {
    int posix_error;
    int number;
  } cases[] = {
      {EINTR, 10004},
      {EACCES, 10013},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EMSGSIZE, 10040},
      {EDESTADDRREQ, 10039},
      {ENETUNREACH, 10051},
      // A connected UDP socket hears of a port without a server as refused.
      {ECONNREFUSED, 10054},
      {ECONNRESET, 10054},
      {ETIMEDOUT, 10060},
      {EHOSTUNREACH, 10065},
      {EPERM, EPERM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsSocketsNumberOfPosixError(c.posix_error), c.number) << c.posix_error;
  }
}

}  // namespace
}  // namespace ravelin
