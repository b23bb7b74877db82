/*
 * Checks the test servers themselves, so that a failure in a test built on them can be traced to
 * the right side. The PatchHost tests fetch the same files through curl and a UDP socket and read
 * the logs to confirm which way they went. The others drive servers that misbehave on request, by
 * wrong lengths, pauses, silence or delay, and compare exact bytes. Each server has a loopback
 * address that its clients name, and the ports are the protocols' own, so the tests rely on the
 * private network PatchHost asks for.
 */
#include "tests/support/patch_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/faulty_servers.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace ravelin::test_support {
namespace {

// A connected UDP socket of a client of <address>:5121.
class UdpClient {
 public:
  explicit UdpClient(const std::string& address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    // Only a guard against a hanging test: every answer a test waits for is
    // due at once.
    timeval guard{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(5121);
    inet_pton(AF_INET, address.c_str(), &server.sin_addr);
    // Connecting a UDP socket sends nothing, but it lets the kernel report a closed port to this
    // socket: recv then fails with ECONNREFUSED instead of waiting for the guard to run out.
    connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server);
  }
  ~UdpClient() { close(fd_); }

  void Send(std::string_view datagram) const {
    ASSERT_EQ(send(fd_, datagram.data(), datagram.size(), 0),
              static_cast<ssize_t>(datagram.size()));
  }
  // The next datagram, or the error that came instead ("error N").
  std::string Receive(int flags = 0) const {
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no answer is cut short.
    std::string buffer(70000, '\0');
    ssize_t got = recv(fd_, buffer.data(), buffer.size(), flags);
    // A wait that runs into the guard ends here too, as EAGAIN. An empty datagram is no error and
    // gives "".
    if (got < 0) return "error " + std::to_string(errno);
    buffer.resize(got);
    return buffer;
  }
  std::string Ask(std::string_view request) const {
    Send(request);
    return Receive();
  }

 private:
  int fd_;
};

// Gives the output without the exit status; tests that need the status call RunCommand themselves.
std::string Curl(const std::string& arguments) {
  return RunCommand("curl -sS --max-time 20 " + arguments).output;
}

// Waits until `server` has received `count` datagrams, at most 10 s.
std::vector<std::string> AwaitRequests(const ScriptedUdpServer& server, size_t count) {
  // The result of the wait is dropped on purpose: after a timeout the caller compares whatever did
  // arrive, and the failure shows it.
  test_support::WaitUntil([&] { return server.Requests().size() >= count; },
                          std::chrono::seconds(10));
  return server.Requests();
}

TEST(PatchHostTest, ServesOneFolderOverHttpFtpAndUdp) {
  PatchHost host;
  const std::string manifest = "[Autopatcher]\r\nVersion=1.0.0.2\r\n";
  // The length is given because the text holds a zero byte, at which a plain C string would end: 4
  // + 18 bytes before it, the zero, and 17 after it make 40.
  const std::string archive("PK\3\4 not really a zip \0 with a zero byte", 40);
  EXPECT_EQ(host.WriteFile("zarnoth/xq_pc_autopatch.txt", manifest),
            host.root() + "/zarnoth/xq_pc_autopatch.txt");
  host.WriteFile("patches/English/xq_pc_english_from103.zip", archive);

  EXPECT_EQ(Curl("http://127.0.0.1/zarnoth/xq_pc_autopatch.txt"), manifest) << host.Logs();
  EXPECT_EQ(Curl("http://127.0.0.1/patches/English/xq_pc_english_from103.zip"), archive);
  // The body is thrown away and curl prints the status instead; without "-f" a 404 is no error to
  // curl.
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' http://127.0.0.1/zarnoth/missing.txt"), "404");
  // Passive mode first, then active mode: the server connects to the client.
  EXPECT_EQ(Curl("ftp://127.0.0.1/zarnoth/xq_pc_autopatch.txt"), manifest) << host.Logs();
  // "-" makes curl offer the address it already uses for the control connection.
  EXPECT_EQ(Curl("--ftp-port - ftp://127.0.0.1/patches/English/xq_pc_english_from103.zip"), archive)
      << host.Logs();
  // A query is "KXUS" and a name, here for xq_pc_autopatch.txt; the answer is "KXSU" and that
  // file's contents.
  EXPECT_EQ(UdpClient("127.0.0.1").Ask("KXUSpc_autopatch"), "KXSU" + manifest) << host.Logs();

  // Read-only: an upload is refused and leaves nothing behind.
  TempFolder local;
  local.WriteFile("upload.txt", "x");
  CommandResult upload = RunCommand("curl -sS --max-time 20 -T " + local.Path("upload.txt") +
                                    " ftp://127.0.0.1/zarnoth/upload.txt");
  EXPECT_NE(upload.status, 0);
  EXPECT_FALSE(std::filesystem::exists(host.root() + "/zarnoth/upload.txt"));

  std::string logs = host.Logs();
  // The downloads alone would not tell the two modes apart. EPSV shows that passive mode was used,
  // and the 200 line that the server did connect back.
  EXPECT_NE(logs.find("<- EPSV"), std::string::npos) << logs;
  EXPECT_NE(logs.find("-> 200 Active data connection established."), std::string::npos) << logs;
  // 200 is the status and 32 the bytes of body: 15 for the manifest's first line and 17 for its
  // second, line ends included.
  EXPECT_NE(logs.find("\"GET /zarnoth/xq_pc_autopatch.txt HTTP/1.1\" 200 32"), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("\"pc_autopatch\": answered with xq_pc_autopatch.txt (32 bytes)"),
            std::string::npos)
      << logs;
}

TEST(PatchHostTest, VersionServerStopsAndStartsAlone) {
  PatchHost host;
  host.WriteFile("zarnoth/xq_pc_english.txt", "[Game]\r\n");
  host.StopVersionServer();
  // Nothing listens on the port: loopback says so at once.
  EXPECT_EQ(UdpClient("127.0.0.1").Ask("KXUSpc_english"), "error " + std::to_string(ECONNREFUSED));
  // The web server has to go on answering while the version server is down.
  EXPECT_EQ(Curl("http://127.0.0.1/zarnoth/xq_pc_english.txt"), "[Game]\r\n");
  host.StartVersionServer();
  EXPECT_EQ(UdpClient("127.0.0.1").Ask("KXUSpc_english"), "KXSU[Game]\r\n");
}

TEST(PatchHostTest, StartsOnlyWhatIsAskedForOnItsAddress) {
  PatchHost::Options options;
  options.ftp = false;
  options.version_server = false;
  options.address = "127.0.0.4";
  PatchHost host(options);
  EXPECT_EQ(host.address(), "127.0.0.4");
  host.WriteFile("a.txt", "served");
  EXPECT_EQ(Curl("http://127.0.0.4/a.txt"), "served");
  // 7 is curl's exit status for a failed connection, so no FTP server listens on this address.
  EXPECT_EQ(RunCommand("curl -sS --max-time 20 ftp://127.0.0.4/a.txt").status, 7);  // refused
  EXPECT_EQ(UdpClient("127.0.0.4").Ask("KXUSa"), "error " + std::to_string(ECONNREFUSED));
  EXPECT_THROW(host.WriteFile("../outside.txt", ""), std::logic_error);
  EXPECT_THROW(host.WriteFile("/tmp/outside.txt", ""), std::logic_error);
}

TEST(FaultyHttpServerTest, RepliesAsToldAndRecordsTheRequests) {
  FaultyHttpServer server;
  std::string body(10000, 'b');
  // Every seventh byte gets a changing letter (a, h, o, v, c and so on), so a reply with a block
  // lost, repeated or moved differs from the body; a run of equal bytes could hide that.
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  server.Serve("/whole.txt", {.body = body});
  server.Serve("/error.txt", {.status = 503, .body = "busy"});
  server.Serve("/no-length.txt", {.body = body, .send_content_length = false});
  // The head still announces 10000 bytes, so the client can tell that half is missing.
  server.Serve("/cut.txt", {.body = body, .close_after_bytes = 5000});

  struct Case {
    std::string path;
    int exit_status;
    std::string output;
  } cases[] = {
      {"/whole.txt", 0,
       "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nConnection: close\r\n\r\n" + body},
      {"/error.txt", 0,
       "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy"},
      {"/missing.txt", 0,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\nnot found\n"},
      {"/no-length.txt", 0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body},
      // curl: "transfer closed with 5000 bytes remaining to read"
      {"/cut.txt", 18,
       "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nConnection: close\r\n\r\n" +
           body.substr(0, 5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // "-i" puts the reply's head into the output, so head and body are compared together. "-A"
    // fixes the User-Agent, which the comparison of the first request below depends on.
    CommandResult result =
        RunCommand("curl -s --max-time 20 -i -A test-agent http://127.0.0.2" + c.path);
    EXPECT_EQ(result.status, c.exit_status);
    EXPECT_EQ(result.output, c.output);
  }
  std::vector<std::string> requests = server.Requests();
  // One request per case, in the order of the cases, with the unknown path recorded like the rest;
  // so index 4 is /cut.txt.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0],
            "GET /whole.txt HTTP/1.1\r\nHost: 127.0.0.2\r\nUser-Agent: test-agent\r\n"
            "Accept: */*\r\n\r\n");
  EXPECT_EQ(requests[4].substr(0, 22), "GET /cut.txt HTTP/1.1\r");
}

TEST(FaultyHttpServerTest, SlowBodyPausesAfterEachBlockAndStopsWithTheServer) {
  // Held in an optional so that the test can destroy the server while its reply is still paused.
  std::optional<FaultyHttpServer> server(std::in_place, "127.0.0.5");
  server->Serve("/slow.bin", {.body = std::string(3 * 4096, 's'), .pause_every_block_ms = 60000});
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  inet_pton(AF_INET, "127.0.0.5", &address.sin_addr);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /slow.bin HTTP/1.1\r\nHost: 127.0.0.5\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12288\r\nConnection: close\r\n\r\n";
  std::string received;
  char buffer[8192];
  // TCP may deliver the head and the first block in pieces of any size, so reading goes on until
  // both are there. Bytes of a second block would make the comparison below fail.
  while (received.size() < head.size() + 4096) {
    ssize_t got = recv(client, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    received.append(buffer, got);
  }
  EXPECT_EQ(received, head + std::string(4096, 's'));
  // The next block is a minute away: nothing more comes now.
  pollfd wait{client, POLLIN, 0};
  EXPECT_EQ(poll(&wait, 1, 200), 0);
  // Stopping the server ends the paused reply instead of waiting it out.
  server.reset();
  // 0 means that the server closed the connection in the ordinary way. A server that waited out
  // its pause would hold up the reset above for a minute.
  EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 0);
  close(client);
}

TEST(ScriptedUdpServerTest, AnswersEveryDatagramWithItsBytes) {
  // A proper answer, a prefix cut short, a prefix with nothing after it, one with a zero byte
  // inside (9 bytes in all) and a wrong prefix: the server has to send each one unchanged.
  const std::string replies[] = {"KXSU[Game]\r\n", "KXS", "KXSU", std::string("KXSUab\0cd", 9),
                                 "XXXXtext"};
  for (const std::string& reply : replies) {
    ScriptedUdpServer server(reply);
    UdpClient client("127.0.0.3");
    EXPECT_EQ(client.Ask("KXUSpc_english"), reply);
    // A request with a zero byte is answered alike and must be recorded at its full 6 bytes.
    EXPECT_EQ(client.Ask(std::string("KXUS\0x", 6)), reply);
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"KXUSpc_english", std::string("KXUS\0x", 6)}));
  }
}

TEST(ScriptedUdpServerTest, SilentServerOnlyRecords) {
  ScriptedUdpServer server(std::nullopt, "127.0.0.6");
  UdpClient client("127.0.0.6");
  client.Send("KXUSpc_autopatch");
  EXPECT_EQ(AwaitRequests(server, 1), std::vector<std::string>{"KXUSpc_autopatch"});
  // The request is known to have arrived, so an empty queue now means no answer was sent.
  // MSG_DONTWAIT reports that at once, without the 10 s guard.
  EXPECT_EQ(client.Receive(MSG_DONTWAIT), "error " + std::to_string(EAGAIN));
}

TEST(ScriptedUdpServerTest, DelayedAnswerComesAfterItsDelay) {
  ScriptedUdpServer server("KXSUlate", "127.0.0.3", 1500);
  UdpClient client("127.0.0.3");
  client.Send("KXUSpc_english");
  // The server records a request before its delay is over, so this returns early enough to see
  // that no answer has come yet.
  EXPECT_EQ(AwaitRequests(server, 1), std::vector<std::string>{"KXUSpc_english"});
  EXPECT_EQ(client.Receive(MSG_DONTWAIT), "error " + std::to_string(EAGAIN));
  // Blocks until the answer arrives; the delay of 1500 ms has to stay below the socket's 10 s
  // guard.
  EXPECT_EQ(client.Receive(), "KXSUlate");
}

}  // namespace
}  // namespace ravelin::test_support
