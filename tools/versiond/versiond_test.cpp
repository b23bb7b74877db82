/*
 * Tests the version server as a running program, over real UDP sockets on the loopback address,
 * and through its command line. The fixture writes manifests into a temporary folder, starts the
 * server on it, and compares both the datagrams that clients receive and the lines the server
 * logs. Many checks rest on two promises of the server: requests are answered in order, and a
 * request's log line is written before its reply goes out. A test therefore reads the log only
 * after it has received a reply to a later or the same request, or waits for the line itself.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/private_network.h"
#include "tests/support/run_command.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"
#include "tools/versiond/version_server.h"

namespace ravelin::versiond {
namespace {

// A plain UDP socket of a client of the server on 127.0.0.1:5121.
class Client {
 public:
  // The socket is not bound: the system picks its port at the first Send(), and the port stays the
  // same from then on.
  Client() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    // Only a guard against a hanging test: every answer that a test waits
    // for is due at once.
    timeval guard{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~Client() { close(fd_); }

  // An empty `datagram` is sent too: UDP carries datagrams without payload, and sendto() then
  // returns 0. A failed assertion ends this method only, not the test that called it.
  void Send(std::string_view datagram) const {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(5121);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd_, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&server), sizeof server),
              static_cast<ssize_t>(datagram.size()));
  }
  // The next datagram; nothing when none came.
  std::optional<std::string> Receive() const {
    // Larger than the 65507 bytes a UDP datagram can carry over IPv4, so recv() never cuts a reply
    // short.
    std::string buffer(70000, '\0');
    ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    // This is also where the five-second guard ends up, since a timeout makes recv() return -1. An
    // empty datagram would give an empty string instead, so the two stay distinct.
    if (got < 0) return std::nullopt;
    buffer.resize(got);
    return buffer;
  }
  // Sends `request`, then a request that is answered. The server handles
  // requests in order, so when the first datagram back is the second one's
  // answer, `request` got none: no waiting for a silence.
  bool Unanswered(std::string_view request) const {
    // Replies to earlier requests must have been received before, or one of them would be taken
    // for the probe's. The served folder must hold xq_probe.txt. When the check fails because
    // `request` did get a reply, the probe's reply is still waiting in the socket.
    Send(request);
    Send("KXUSprobe");
    return Receive() == std::optional<std::string>("KXSUthe probe");
  }
  // "127.0.0.1:PORT", as the server's log names this client once it has
  // sent something.
  std::string Address() const {
    // Just the port is taken from the socket. Its local address stays the wildcard because it is
    // never bound or connected, so the loopback address is written out.
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  }

 private:
  int fd_;
};

class VersionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Client and Start() both use the fixed port 5121, so two tests running at once in one network
    // would get in each other's way.
    ASSERT_TRUE(test_support::InPrivateNetwork());
    folder_.WriteFile("xq_probe.txt", "the probe");
  }
  // Serves `served`, by default the test's folder.
  void Start(std::string served = "") {
    // A default argument cannot name a member, so the empty string stands for the test's folder.
    if (served.empty()) served = folder_.path();
    // The new object is made before the assignment destroys the old one. A test that starts a
    // second server must stop the first beforehand, or the port is still taken.
    server_ = std::make_unique<test_support::ServerProcess>(
        std::vector<std::string>{RAVELIN_VERSIOND, "--address", "127.0.0.1", served},
        logs_.Path("versiond" + std::to_string(++starts_) + ".log"));
    // The server prints this line after bind(), so requests sent from here on wait in its socket
    // even if it is not reading yet.
    ASSERT_TRUE(server_->WaitForOutput("ravelin-versiond: answering on 127.0.0.1:5121 from " +
                                       served + "\n"))
        << server_->Output();
  }
  // The log lines of the requests, without the ready line and the peers.
  std::vector<std::string> RequestLog() const {
    // Call it after a reply has come: the lines up to that reply's request are then in the output.
    std::vector<std::string> lines;
    std::string output = server_->Output();
    size_t start = output.find('\n') + 1;
    // A last line that has no line end yet is left out.
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = output.substr(start, end - start);
      size_t peer_end = line.find_first_of(" :", line.find(':') + 1);
      lines.push_back(line.substr(peer_end));
    }
    return lines;
  }

  test_support::TempFolder folder_;
  test_support::TempFolder logs_;
  // Numbers the log files, so that a restarted server gets a fresh one and the ready line of an
  // earlier start cannot be mistaken for its own.
  int starts_ = 0;
  // Declared after the folders, so it is destroyed before the folder it serves and the one it logs
  // to.
  std::unique_ptr<test_support::ServerProcess> server_;
  Client client_;
};

TEST_F(VersionServerTest, AnswersWithTheManifestOfTheLowerCaseName) {
  folder_.WriteFile("xq_pc_autopatch.txt", "[Autopatcher]\r\nVersion=1.0.0.2\r\n");
  // The explicit length keeps the NUL in the middle, which must not end the manifest early. 26 is
  // the literal's 25 characters and its terminating NUL; with the 4 bytes of magic the reply below
  // has 30.
  folder_.WriteFile("xq_pc_english.txt", std::string("[Game]\r\nVersion=1.69\0tail", 26));
  folder_.WriteFile("xq_empty.txt", "");
  Start();
  client_.Send("KXUSempty");
  // An empty manifest still gets a reply, the bare magic, unlike a missing one, which gets no
  // datagram.
  EXPECT_EQ(client_.Receive(), "KXSU");
  client_.Send("KXUSpc_autopatch");
  EXPECT_EQ(client_.Receive(), "KXSU[Autopatcher]\r\nVersion=1.0.0.2\r\n");
  // The file is found under the lower-case name, while the log keeps the name as it was requested.
  client_.Send("KXUSPC_English");
  EXPECT_EQ(client_.Receive(), std::string("KXSU[Game]\r\nVersion=1.69\0tail", 30));

  // A publisher replaces a manifest while the server runs.
  folder_.WriteFile("xq_pc_autopatch.txt", "[Autopatcher]\r\nVersion=1.0.0.3\r\n");
  client_.Send("KXUSpc_autopatch");
  EXPECT_EQ(client_.Receive(), "KXSU[Autopatcher]\r\nVersion=1.0.0.3\r\n");

  EXPECT_EQ(RequestLog(), (std::vector<std::string>{
                              " \"empty\": answered with xq_empty.txt (0 bytes)",
                              " \"pc_autopatch\": answered with xq_pc_autopatch.txt (32 bytes)",
                              " \"PC_English\": answered with xq_pc_english.txt (26 bytes)",
                              " \"pc_autopatch\": answered with xq_pc_autopatch.txt (32 bytes)",
                          }));
}

TEST_F(VersionServerTest, RequestsThatWaitTogetherAreAnsweredInOrderEachToItsSender) {
  folder_.WriteFile("xq_a.txt", "first");
  folder_.WriteFile("xq_b.txt", "second");
  Start();
  // Stopped, the server finds all the requests waiting when it goes on.
  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  int status = 0;
  // kill() may return before the server has stopped. Without this wait it could still answer the
  // first requests one by one, and the test would not see them waiting together.
  ASSERT_EQ(waitpid(server_->pid(), &status, WUNTRACED), server_->pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  Client other;
  // Paired by index with `requests`: client_ sends numbers 0, 2, 3, 5 and 6, `other` sends 1 and
  // 4. Numbers 2 and 5 cannot be answered, which leaves client_ with three replies and `other`
  // with two.
  const Client* senders[] = {&client_, &other, &client_, &client_, &other, &client_, &client_};
  const char* requests[] = {"KXUSa", "KXUSb", "KXUSa/b", "KXUSB", "KXUSa", "KXUSmissing", "KXUSa"};
  for (size_t i = 0; i < std::size(requests); ++i) senders[i]->Send(requests[i]);
  // The addresses can be asked for only now, because each socket got its port with its first
  // Send().
  const std::string mine = client_.Address() + " ";
  const std::string theirs = other.Address() + " ";
  const std::vector<std::string> log = {
      mine + "\"a\": answered with xq_a.txt (5 bytes)",
      theirs + "\"b\": answered with xq_b.txt (6 bytes)",
      mine + "\"a/b\": no answer: a name holds only ASCII letters, digits, \"_\" and \"-\"",
      mine + "\"B\": answered with xq_b.txt (6 bytes)",
      theirs + "\"a\": answered with xq_a.txt (5 bytes)",
      mine + "\"missing\": no answer: xq_missing.txt: No such file or directory",
      mine + "\"a\": answered with xq_a.txt (5 bytes)",
  };
  ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);

  // Each request's line is in the log by the time its reply arrives.
  auto logged_up_to = [&](size_t last) {
    std::string output = server_->Output();
    size_t at = 0;
    for (size_t i = 0; i <= last; ++i) {
      at = output.find(log[i] + "\n", at);
      if (at == std::string::npos) return false;
    }
    return true;
  };
  EXPECT_EQ(other.Receive(), "KXSUsecond");
  EXPECT_TRUE(logged_up_to(1)) << server_->Output();
  EXPECT_EQ(other.Receive(), "KXSUfirst");
  EXPECT_EQ(client_.Receive(), "KXSUfirst");
  EXPECT_EQ(client_.Receive(), "KXSUsecond");
  EXPECT_EQ(client_.Receive(), "KXSUfirst");
  // This reply was for request 6, the last one, so the whole log must be there.
  EXPECT_TRUE(logged_up_to(log.size() - 1)) << server_->Output();
  // Also shows that no surplus reply is waiting for either client, since it would arrive ahead of
  // the probe's.
  EXPECT_TRUE(client_.Unanswered("KXUSmissing"));
  EXPECT_TRUE(other.Unanswered("KXUSmissing"));
}

TEST_F(VersionServerTest, ServesTheFolderThatTheServedLinkNamesAtEachRequest) {
  for (std::string release : {"1.03", "1.04"}) {
    folder_.WriteFile(release + "/xq_pc_english.txt", "LatestGameVersion = " + release + "\r\n");
  }
  // The target is relative, so it is looked up beside the link, in the test's folder.
  std::filesystem::create_directory_symlink("1.03", folder_.Path("current"));
  Start(folder_.Path("current"));
  client_.Send("KXUSpc_english");
  EXPECT_EQ(client_.Receive(), "KXSULatestGameVersion = 1.03\r\n");

  // The publisher switches releases by renaming a new link over the old.
  auto switch_to = [&](const std::string& release) {
    std::filesystem::create_directory_symlink(release, folder_.Path("next"));
    // rename() replaces the old link in one step: at no moment is "current" missing for a request
    // that arrives during the switch.
    std::filesystem::rename(folder_.Path("next"), folder_.Path("current"));
  };
  switch_to("1.04");
  client_.Send("KXUSpc_english");
  EXPECT_EQ(client_.Receive(), "KXSULatestGameVersion = 1.04\r\n");
  // No release 1.05 was written, so the link now leads nowhere.
  switch_to("1.05");
  client_.Send("KXUSpc_english");
  // Unanswered() is no help here, as the probe's file is not in the folder that "current" names;
  // the log line is what shows that the request was handled.
  EXPECT_TRUE(server_->WaitForOutput(" \"pc_english\": no answer: " + folder_.Path("current") +
                                     ": No such file or directory\n"))
      << server_->Output();
  switch_to("1.03");
  client_.Send("KXUSpc_english");
  // The failed opening is not remembered beyond its own batch, so the server recovers without a
  // restart.
  EXPECT_EQ(client_.Receive(), "KXSULatestGameVersion = 1.03\r\n");
}

TEST_F(VersionServerTest, RequestsItCannotAnswerGetNoDatagramAndOneLogLine) {
  std::filesystem::create_directory(folder_.Path("xq_folder.txt"));
  // Nobody writes to this FIFO, so an open() that blocks would hang the server and the probe would
  // get no reply.
  ASSERT_EQ(mkfifo(folder_.Path("xq_pipe.txt").c_str(), 0644), 0);
  folder_.WriteFile("xq_pc_english.txt", "[Game]\r\n");
  Start();
  // `logged` begins right after the peer, as RequestLog() returns it. The request with a NUL is
  // given the length 15: 4 bytes of magic, 10 of name and the NUL itself. The name of 249 letters
  // is one longer than allowed, and the log shows its first 64.
  struct Case {
    std::string request;
    std::string logged;
  } cases[] = {
      {"KXUS../x",
       " \"../x\": no answer: a name holds only ASCII letters, digits, \"_\" and \"-\""},
      {"KXUSa/b", " \"a/b\": no answer: a name holds only ASCII letters, digits, \"_\" and \"-\""},
      {"KXUSpc english",
       " \"pc english\": no answer: a name holds only ASCII letters, digits, \"_\" and \"-\""},
      {std::string("KXUSpc_english\0", 15),
       " \"pc_english\\x00\": no answer: a name holds only ASCII letters, digits, \"_\" and \"-\""},
      {"KXUS", " \"\": no answer: the name is empty"},
      {"KXUS" + std::string(249, 'a'),
       " \"" + std::string(64, 'a') + "...\": no answer: the name is longer than 248 bytes"},
      {"KXUSpc_french", " \"pc_french\": no answer: xq_pc_french.txt: No such file or directory"},
      {"KXUSfolder", " \"folder\": no answer: xq_folder.txt is not a regular file"},
      {"KXUSpipe", " \"pipe\": no answer: xq_pipe.txt is not a regular file"},
      {"KXSUpc_english", ": no answer: not a request (14 bytes without \"KXUS\" in front)"},
      {"kxuspc_english", ": no answer: not a request (14 bytes without \"KXUS\" in front)"},
      {"KX", ": no answer: not a request (2 bytes without \"KXUS\" in front)"},
      {"", ": no answer: not a request (0 bytes without \"KXUS\" in front)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_TRUE(client_.Unanswered(c.request));
    std::vector<std::string> log = RequestLog();
    // One server handles all the cases, so the log keeps growing, and each case looks at the last
    // two lines: its own and the probe's. The assertion keeps the index below from wrapping
    // around.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], c.logged);
    EXPECT_EQ(log.back(), " \"probe\": answered with xq_probe.txt (9 bytes)");
  }
}

TEST_F(VersionServerTest, AnswersOnlyWhatOneDatagramCarries) {
  // 65503 bytes and 4 of magic make 65507, the largest payload there is; the second file is one
  // byte over.
  folder_.WriteFile("xq_largest.txt", std::string(kMaxManifestBytes, 'v'));
  folder_.WriteFile("xq_too_large.txt", std::string(kMaxManifestBytes + 1, 'v'));
  Start();
  client_.Send("KXUSlargest");
  EXPECT_EQ(client_.Receive(), "KXSU" + std::string(kMaxManifestBytes, 'v'));
  EXPECT_TRUE(client_.Unanswered("KXUStoo_large"));
  EXPECT_EQ(RequestLog()[1],
            " \"too_large\": no answer: xq_too_large.txt has 65504 bytes, more than one datagram "
            "carries (65503)");
}

TEST_F(VersionServerTest, FollowsNoLinkOutOfTheFolder) {
  test_support::TempFolder outside;
  outside.WriteFile("secret.txt", "not for the players");
  folder_.WriteFile("release/xq_pc_english.txt", "[Game]\r\n");
  // Two ways out of the folder are tried: an absolute link here, and below a relative one that
  // climbs with ".." and enters the other temporary folder, which must therefore lie beside this
  // one.
  std::filesystem::create_symlink(outside.Path("secret.txt"), folder_.Path("xq_secret.txt"));
  std::filesystem::create_symlink(
      "../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt",
      folder_.Path("xq_relative.txt"));
  // The target is in a subfolder, which is still inside. Following it takes openat2(): the
  // server's fallback refuses every link, so this test needs a system where that call works.
  std::filesystem::create_symlink("release/xq_pc_english.txt", folder_.Path("xq_pc_english.txt"));
  Start();
  EXPECT_TRUE(client_.Unanswered("KXUSsecret"));
  EXPECT_TRUE(client_.Unanswered("KXUSrelative"));
  // A link that stays inside is a publisher's way to switch releases.
  client_.Send("KXUSpc_english");
  EXPECT_EQ(client_.Receive(), "KXSU[Game]\r\n");
  std::vector<std::string> log = RequestLog();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], " \"secret\": no answer: xq_secret.txt: leads outside the served folder");
  EXPECT_EQ(log[2], " \"relative\": no answer: xq_relative.txt: leads outside the served folder");
}

TEST_F(VersionServerTest, StopsCleanlyOnTermAndInterrupt) {
  for (int signal : {SIGTERM, SIGINT}) {
    Start();
    // Status 0 shows that the handler ran and main() returned; the signal's default action would
    // have killed the process instead.
    EXPECT_EQ(server_->Stop(signal), 0) << server_->Output();
    EXPECT_NE(server_->Output().find("ravelin-versiond: stopped\n"), std::string::npos);
  }
}

// Needs no fixture and no private network, since no case gets as far as serving: the latest one to
// fail does so in bind().
TEST(VersionServerProgramTest, CommandLine) {
  test_support::TempFolder folder;
  folder.WriteFile("file", "not a folder");
  std::string program = RAVELIN_VERSIOND;
  const std::string try_help = "\nTry \"ravelin-versiond --help\".\n";
  // `output_start` is compared as a prefix because --help prints more than its first line. In the
  // cases, 65536 is one above the highest port, and "5121x" shows that digits followed by
  // something else are not accepted as a number.
  struct Case {
    std::string arguments;
    int status;
    std::string output_start;
  } cases[] = {
      {"--help", 0, "usage: ravelin-versiond [--port PORT] [--address ADDR] FOLDER\n"},
      {"--version", 0, "ravelin-versiond " RAVELIN_VERSION_TEXT "\n"},
      {"", 2, "ravelin-versiond: no FOLDER given" + try_help},
      {"--verbose " + folder.path(), 2,
       "ravelin-versiond: unknown option \"--verbose\"" + try_help},
      {folder.path() + " " + folder.path(), 2,
       "ravelin-versiond: one FOLDER only, not also \"" + folder.path() + "\"" + try_help},
      {folder.path() + " --port", 2,
       "ravelin-versiond: option \"--port\" needs a value" + try_help},
      {"--port 65536 " + folder.path(), 2, "ravelin-versiond: not a port: 65536" + try_help},
      {"--port 5121x " + folder.path(), 2, "ravelin-versiond: not a port: 5121x" + try_help},
      {"--address localhost " + folder.path(), 2,
       "ravelin-versiond: not an IPv4 address: localhost" + try_help},
      {folder.Path("missing"), 1,
       "ravelin-versiond: cannot use the folder " + folder.Path("missing") +
           ": No such file or directory\n"},
      {folder.Path("file"), 1,
       "ravelin-versiond: cannot use the folder " + folder.Path("file") + ": not a folder\n"},
      {"--address 192.0.2.1 " + folder.path(), 1,
       "ravelin-versiond: cannot listen on 192.0.2.1:5121: Cannot assign requested address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    test_support::CommandResult result = test_support::RunCommand(program + " " + c.arguments);
    EXPECT_EQ(result.status, c.status);
    // Output shorter than expected fails as well: substr() then returns all of it, which differs
    // from the longer text.
    EXPECT_EQ(result.output.substr(0, c.output_start.size()), c.output_start);
  }
}

}  // namespace
}  // namespace ravelin::versiond
