#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "platform/file_descriptor_posix.h"
#include "platform/sockets.h"

namespace ravelin {
namespace {

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// A UDP socket of the test's own on a free loopback port, which hears
// datagrams and answers the way the test says.
class Peer {
 public:
  Peer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = Loopback();
    EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t size = sizeof local;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  uint16_t port() const { return port_; }

  // Takes the next datagram and answers its sender with `answer`.
  std::string Answer(const std::string& answer) {
    char buffer[256];
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    ssize_t got =
        recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &size);
    EXPECT_GE(got, 0);
    sendto(fd_.get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender), size);
    return std::string(buffer, got < 0 ? 0 : static_cast<size_t>(got));
  }

 private:
  FileDescriptor fd_;
  uint16_t port_ = 0;
};

TEST(UdpSocketTest, ExchangesDatagramsWithItsPeer) {
  Peer peer;
  UdpSocket socket;
  ASSERT_TRUE(socket.Open().ok());
  ASSERT_TRUE(socket.Connect(Loopback(), peer.port()).ok());
  ASSERT_TRUE(socket.Send("KXUSpc_english").ok());
  EXPECT_EQ(peer.Answer("KXSUanswer"), "KXUSpc_english");
  std::string datagram;
  ASSERT_TRUE(socket.Receive(datagram, 6, 10000).ok());
  EXPECT_EQ(datagram, "KXSUan") << "cut to the capacity";
  EXPECT_EQ(socket.last_error_number(), 0);
}

TEST(UdpSocketTest, FailuresCarryACategoryAndTheWindowsSocketsNumber) {
  // A peer that hears but never answers: the receive gives up.
  {
    Peer silent;
    UdpSocket socket;
    ASSERT_TRUE(socket.Open().ok());
    ASSERT_TRUE(socket.Connect(Loopback(), silent.port()).ok());
    ASSERT_TRUE(socket.Send("x").ok());
    std::string datagram = "old";
    Status status = socket.Receive(datagram, 100, 20);
    EXPECT_EQ(status.code(), StatusCode::kTimedOut) << status.message();
    EXPECT_EQ(socket.last_error_number(), 10060);
    EXPECT_EQ(datagram, "");
  }
  // A port where nobody listens: the system reports the refusal.
  uint16_t closed_port;
  {
    Peer gone;
    closed_port = gone.port();
  }
  UdpSocket socket;
  ASSERT_TRUE(socket.Open().ok());
  ASSERT_TRUE(socket.Connect(Loopback(), closed_port).ok());
  ASSERT_TRUE(socket.Send("x").ok());
  std::string datagram;
  Status status = socket.Receive(datagram, 100, 10000);
  EXPECT_EQ(status.code(), StatusCode::kOther);
  EXPECT_EQ(status.message(), "receiving a datagram: Connection refused");
  EXPECT_EQ(socket.last_error_number(), 10054);
}

}  // namespace
}  // namespace ravelin
