/*
 * Wraps one IPv4 UDP socket and gives each failure two forms: a Status with a category, and a
 * Windows Sockets number. A failed system call goes with its errno to Failed(), which stores the
 * mapped number in last_error_number_ and builds the Status. Open() must come first and Connect()
 * second, since Send() and Receive() name no address and rely on the peer fixed there.
 */
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_error_posix.h"
#include "platform/sockets.h"

namespace ravelin {
namespace {

constexpr int kWindowsSocketsTimedOut = 10060;

}  // namespace

int WindowsSocketsNumberOfPosixError(int posix_error) {
  switch (posix_error) {
    case EINTR:
      return 10004;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EAGAIN:
      return 10035;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two constants differ, since equal case labels are an error.
    case EWOULDBLOCK:
      return 10035;
#endif
    case EINPROGRESS:
      return 10036;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EOPNOTSUPP:
      return 10045;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    // A connected UDP socket reports a port without a server as refused.
    case ECONNRESET:
    case ECONNREFUSED:
      return 10054;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return kWindowsSocketsTimedOut;
    case EHOSTUNREACH:
      return 10065;
    default:
      return posix_error;
  }
}

// The ignored SIGPIPE holds for the whole process and is inherited by programs it executes.
Status StartSocketLayer() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return PosixError("SIGPIPE", errno);
  return Status::Ok();
}

UdpSocket::UdpSocket() = default;

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) close(fd_);
}

Status UdpSocket::Failed(std::string_view context, int error) {
  last_error_number_ = WindowsSocketsNumberOfPosixError(error);
  return PosixError(context, error);
}

Status UdpSocket::Open() {
  // Opening again drops the old socket and its peer, so Connect() must follow once more.
  if (fd_ >= 0) close(fd_);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) return Failed("opening a UDP socket", errno);
  return Status::Ok();
}

Status UdpSocket::Connect(uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // Only the port is converted; `address` is already in network byte order.
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  // For UDP this sends nothing, so a port without a server shows only in a later call.
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return Failed("connecting a UDP socket", errno);
  }
  return Status::Ok();
}

Status UdpSocket::Send(std::string_view datagram) {
  if (send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) {
    return Failed("sending a datagram", errno);
  }
  return Status::Ok();
}

Status UdpSocket::Receive(std::string& datagram, size_t capacity, int timeout_ms) {
  datagram.clear();
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  datagram.resize(capacity);
  ssize_t received;
  do {
    received = recv(fd_, datagram.data(), datagram.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    // Saved at once, because later calls may overwrite errno.
    int error = errno;
    datagram.clear();
    // Failed() records 10035 for EAGAIN, so the correction must come after it; the Status is
    // already kTimedOut.
    Status status = Failed("receiving a datagram", error);
    // The receive's time-out shows as "would block"; it is a time-out.
    if (error == EAGAIN || error == EWOULDBLOCK) last_error_number_ = kWindowsSocketsTimedOut;
    return status;
  }
  // Drops the unused tail of the buffer. An empty datagram gives 0 bytes and still succeeds.
  datagram.resize(static_cast<size_t>(received));
  return Status::Ok();
}

}  // namespace ravelin
