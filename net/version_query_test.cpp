/*
 * Runs version queries over real UDP sockets on loopback addresses and checks the reply text, the
 * slot it lands in and the exact log lines. A test points RAVELIN_PATCH_HOST at a server it
 * controls, then calls Ask, which starts a query on its own thread and polls for the answer. Those
 * polls normally pass in fake time, so Ask can give up while the query is still running. The query
 * thread and the test share the state behind context.version_replies, guarded by its mutex. The
 * log is therefore compared only after the queries have ended, or where no query thread was
 * started.
 */
#include "net/version_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "tests/support/fake_clock.h"
#include "tests/support/faulty_servers.h"
#include "tests/support/installation.h"
#include "tests/support/patch_host.h"
#include "tests/support/private_network.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

// The helper's polls pass at once, as with FakeClock; a test that waits for
// an answer due at once lets them pass for real, so that the helper sees it.
class PollClock : public test_support::FakeClock {
 public:
  // The fake time advances in both modes, so sleeps() and NowMilliseconds() count the polls alike
  // whether or not the thread really slept.
  void Sleep(uint32_t milliseconds) override {
    if (real_time) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    FakeClock::Sleep(milliseconds);
  }
  bool real_time = false;
};

// An installed updater with Debug on, as the update worker sees it.
struct Updater {
  // Debug decides whether the progress lines reach the log at all: with it off, a successful query
  // leaves the log empty.
  explicit Updater(bool debug = true) {
    install.Attach(context);
    context.flags.Debug = debug;
  }
  // A poll sleeps 100 ms on the clock, so the default 30 polls are 3 s of fake time and next to no
  // real time. False therefore means only that the helper saw no answer; the query may go on and
  // fill its slot later.
  bool Ask(VersionRequestKind kind, std::string_view name, int polls = 30) {
    return AskPatchVersionServer(context, kind, name, polls, reply);
  }
  // The receive time-out runs in real time, unlike the helper's polls. It is set before Ask, so
  // that a query to a silent server ends after 200 ms.
  void ShortenReceiveTimeout() {
    MutexLock lock(context.version_replies.state->mutex);
    context.version_replies.state->receive_timeout_ms = 200;
  }
  // The log, once every query has ended.
  std::vector<Entry> FinalLog() {
    // Query threads write to ui.log, so it is read only once they have ended; reading it earlier
    // would race with them and could miss the last lines.
    EXPECT_TRUE(WaitForVersionQueries(context, 30000));
    return ui.log;
  }

  // The order of these members matters. The context is built from install, ui and clock, so they
  // must be constructed before it, and in reverse order they are destroyed after it.
  test_support::TestInstallation install;
  test_support::RecordingUserInterface ui;
  PollClock clock;
  AppContext context{install.Services(ui, clock)};
  std::string reply;
};

// Debug lines as shown while Debug is on: white ones turn yellow.
std::vector<Entry> Shown(const std::vector<std::pair<std::string, Colour>>& lines) {
  std::vector<Entry> entries;
  for (const auto& [text, colour] : lines) {
    entries.push_back({text + "\r\n", colour == kWhite ? kYellow : colour});
  }
  return entries;
}

// The lines of a query to 127.0.0.3 up to its send.
const std::vector<std::pair<std::string, Colour>> kSent = {
    {"WSAStartup Success.", kWhite},
    {"Socket Bound Success.", kWhite},
    {"127.0.0.3", kWhite},
    {"127.0.0.3", kWhite},
    {"Sent request to patch server.", kWhite},
};

template <typename T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
  // The first list is taken by value and extended, so a shared constant such as kSent is left
  // unchanged.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A UDP server socket of the test's own on <address>:5121, for exchanges
// whose order the test decides.
class ManualServer {
 public:
  // The peer is kept with the bytes because an answer must go back to the address and port its
  // query sent from; that is how a test picks which query to answer.
  struct Request {
    std::string bytes;
    sockaddr_in peer{};
  };
  // The socket is bound before any query is started, so a request waits in its receive buffer
  // until Receive is called, even if Ask has already returned.
  explicit ManualServer(const std::string& address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local = Address(address, 5121);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    // Only a guard against a hanging test: every request is due at once.
    timeval guard{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~ManualServer() { close(fd_); }

  Request Receive() const {
    Request request;
    // 65536 bytes is more than a UDP datagram over IPv4 can carry, so no request is cut short.
    std::string buffer(65536, '\0');
    socklen_t size = sizeof request.peer;
    ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&request.peer), &size);
    EXPECT_GE(got, 0) << "no request came";
    // A failed receive gives -1, which must not become a huge length; the request is then empty
    // and the test goes on with the failure recorded.
    request.bytes = buffer.substr(0, got < 0 ? 0 : got);
    return request;
  }
  void Answer(const sockaddr_in& peer, std::string_view bytes) const {
    EXPECT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                     sizeof peer),
              static_cast<ssize_t>(bytes.size()));
  }

  static sockaddr_in Address(const std::string& address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
  }

 private:
  int fd_;
};

// Waits, at most 10 s, until the slot of `kind` holds `text`.
void AwaitSlot(AppContext& context, VersionRequestKind kind, const std::string& text) {
  test_support::WaitUntil([&] { return VersionReplyText(context, kind) == text; },
                          std::chrono::seconds(10));
  // The slot is read again here, so after a time-out the failure message shows the text it really
  // holds.
  ASSERT_EQ(VersionReplyText(context, kind), text);
}

class VersionQueryTest : public ::testing::Test {
 protected:
  // The tests bind fixed addresses and one adds a hosts entry, so they must not touch the
  // machine's own network. A fatal failure in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(test_support::InPrivateNetwork()); }
};

TEST_F(VersionQueryTest, AnswerOfThePatchVersionServerLandsInItsSlot) {
  test_support::PatchHost::Options options;
  options.http = false;
  options.ftp = false;
  test_support::PatchHost host(options);
  const std::string manifest = "[Autopatcher]\r\nVersion=1.0.0.2\r\n";
  host.WriteFile("zarnoth/xq_pc_autopatch.txt", manifest);
  host.WriteFile("zarnoth/xq_pc_english.txt", "[Game]\r\n");
  test_support::AddHostsEntry("127.0.0.1", "patch.zarnoth.test");
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "patch.zarnoth.test");

  // The second round shows that Debug affects the log alone: the replies and slots must be the
  // same with it off.
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug);
    Updater updater(debug);
    // The server answers in real time. With 300 polls of 100 ms the helper waits up to 30 s, but
    // returns as soon as it sees the answer.
    updater.clock.real_time = true;
    EXPECT_TRUE(updater.Ask(kAutopatcherInfoRequest, "pc_autopatch", 300)) << host.Logs();
    EXPECT_EQ(updater.reply, manifest);
    EXPECT_EQ(VersionReplyText(updater.context, kAutopatcherInfoRequest), manifest);
    // The name differs in letter case from the file xq_pc_english.txt and is still answered.
    EXPECT_TRUE(updater.Ask(kGameInfoRequest, "PC_English", 300)) << host.Logs();
    EXPECT_EQ(updater.reply, "[Game]\r\n");
    // The game query must leave the autopatcher's earlier answer in place, since the two kinds
    // have separate slots.
    EXPECT_EQ(VersionReplyText(updater.context, kAutopatcherInfoRequest), manifest);
    EXPECT_EQ(VersionReplyText(updater.context, kSpareInfoRequest), "");
    EXPECT_EQ(VersionReplyText(updater.context, kOptionalContentRequest), "");

    const std::vector<Entry> query = Shown({
        {"WSAStartup Success.", kWhite},
        {"Socket Bound Success.", kWhite},
        {"patch.zarnoth.test", kWhite},
        {"127.0.0.1", kWhite},
        {"Sent request to patch server.", kWhite},
        {"Received version information from patch server.", kWhite},
    });
    EXPECT_EQ(updater.FinalLog(), debug ? Concat(query, query) : std::vector<Entry>{});
  }
}

// Each case asks a server that answers with fixed bytes and lets the query
// end; the answer is taken although the helper gave up before it came, since
// no newer query of its kind started.
TEST_F(VersionQueryTest, RequestAndReplyBytes) {
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "127.0.0.3");
  // This line is logged for any datagram from the server, even one that is then rejected, so it
  // comes before the red lines of the bad replies.
  const std::vector<std::pair<std::string, Colour>> kReceived = {
      {"Received version information from patch server.", kWhite}};
  // A request is "KXUS" plus the name without any upper-case "XQ": "XQXQ_content_XQ" is sent as
  // "KXUS_content_", but "xq_spare" stays whole. A reply needs the four letters "KXSU" in any
  // case, and its text ends at the first zero byte. Replies holding a zero byte are built with an
  // explicit length, such as 20 for 4 + 6 + 1 + 9 bytes, because a plain literal would stop at the
  // zero.
  struct Case {
    VersionRequestKind kind;
    std::string name;
    std::string reply;
    std::string sent;
    std::string slot;
    // Lines expected after the "Received" line. A reply shorter than four bytes, even an empty
    // datagram, is unknown; four other letters are a wrong message type. Both leave the slot
    // empty.
    std::vector<std::pair<std::string, Colour>> last_lines;
  } cases[] = {
      {kGameInfoRequest, "XQ_pc_english", "KXSU[Game]\r\n", "KXUS_pc_english", "[Game]\r\n", {}},
      {kAutopatcherInfoRequest,
       "pc_autopatch",
       "KXSU[Autopatcher]",
       "KXUSpc_autopatch",
       "[Autopatcher]",
       {}},
      {kOptionalContentRequest,
       "XQXQ_content_XQ",
       "kxsu[Content]",
       "KXUS_content_",
       "[Content]",
       {}},
      {kSpareInfoRequest, "xq_spare", "KxSu[Spare]", "KXUSxq_spare", "[Spare]", {}},
      {kGameInfoRequest,
       "pc_english",
       std::string("KXSU[Game]\0Version=9", 20),
       "KXUSpc_english",
       "[Game]",
       {}},
      {kGameInfoRequest, "pc_english", std::string("KXSU\0[Game]", 11), "KXUSpc_english", "", {}},
      {kGameInfoRequest, "pc_english", "KXSU", "KXUSpc_english", "", {}},
      {kGameInfoRequest,
       "pc_english",
       "KXS",
       "KXUSpc_english",
       "",
       {{"Unknown response from patch server.", kRed}}},
      {kGameInfoRequest,
       "pc_english",
       "",
       "KXUSpc_english",
       "",
       {{"Unknown response from patch server.", kRed}}},
      {kGameInfoRequest,
       "pc_english",
       "KXUS[Game]",
       "KXUSpc_english",
       "",
       {{"Uknown message type received from patch server", kRed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " answered by " + c.reply);
    test_support::ScriptedUdpServer server(c.reply);
    Updater updater;
    // The result is ignored because it depends on whether the answer beats the fake polls;
    // FinalLog below waits for the query itself.
    updater.Ask(c.kind, c.name);
    EXPECT_EQ(updater.FinalLog(), Shown(Concat(Concat(kSent, kReceived), c.last_lines)));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{c.sent});
    for (VersionRequestKind kind :
         {kAutopatcherInfoRequest, kGameInfoRequest, kSpareInfoRequest, kOptionalContentRequest}) {
      // The slots of the other kinds must stay empty, so an answer stored under the wrong kind
      // fails here.
      EXPECT_EQ(VersionReplyText(updater.context, kind), kind == c.kind ? c.slot : "");
    }
    MutexLock lock(updater.context.version_replies.state->mutex);
    // The state keeps the name as the caller gave it, with any "XQ" still in it, and not the
    // shortened form that was sent.
    EXPECT_EQ(updater.context.version_replies.state->VersionRequestName, c.name);
  }
}

TEST_F(VersionQueryTest, SilentServerHelperGivesUpAfterItsPolls) {
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "127.0.0.3");
  test_support::ScriptedUdpServer server(std::nullopt);
  for (int polls : {30, 20}) {
    Updater updater;
    updater.ShortenReceiveTimeout();
    // Text from an earlier call must not survive a failed one, or the caller could take it for an
    // answer.
    updater.reply = "left over";
    EXPECT_FALSE(updater.Ask(kGameInfoRequest, "pc_english", polls));
    EXPECT_EQ(updater.reply, "");
    EXPECT_EQ(updater.clock.sleeps(), polls);
    // 30 polls make 3000 ms and 20 make 2000 ms, so the wait depends on the caller's count and not
    // on the query's own time-out.
    EXPECT_EQ(updater.clock.NowMilliseconds(), polls * 100u);
    // The query's own time-out ends its thread.
    EXPECT_EQ(updater.FinalLog(), Shown(Concat(kSent, {{"WSAETIMEDOUT 10060", kRed}})));
    EXPECT_EQ(VersionReplyText(updater.context, kGameInfoRequest), "");
  }
}

TEST_F(VersionQueryTest, LateAnswerNeverLandsInANewerQuerysSlot) {
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "127.0.0.3");
  ManualServer server("127.0.0.3");
  Updater updater;
  // Nobody answers during these calls, so all three give up and leave their queries waiting for a
  // reply.
  EXPECT_FALSE(updater.Ask(kGameInfoRequest, "pc_english"));
  EXPECT_FALSE(updater.Ask(kGameInfoRequest, "pc_german"));
  EXPECT_FALSE(updater.Ask(kOptionalContentRequest, "content"));
  // The three threads send in any order; each asks with its own name.
  std::map<std::string, ManualServer::Request> requests;
  for (int i = 0; i < 3; ++i) {
    ManualServer::Request request = server.Receive();
    requests[request.bytes] = request;
  }
  // The check is fatal because operator[] below would add an empty request for a missing name, and
  // the answer would go to a zero address.
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_EQ(requests.count("KXUSpc_english") + requests.count("KXUSpc_german") +
                requests.count("KXUScontent"),
            3u);

  server.Answer(requests["KXUSpc_german"].peer, "KXSUnewer");
  // The newer answer must be in the slot before the older one is sent; otherwise the older text
  // could simply be overwritten, and the test would pass without proving anything.
  AwaitSlot(updater.context, kGameInfoRequest, "newer");
  // The earlier game query's answer comes last, and late: it stays out.
  server.Answer(requests["KXUScontent"].peer, "KXSUcontent");
  server.Answer(requests["KXUSpc_english"].peer, "KXSUolder");
  // Once the threads have ended, nothing can change the slots any more, so finding "newer" below
  // is final.
  ASSERT_TRUE(WaitForVersionQueries(updater.context, 10000));
  EXPECT_EQ(VersionReplyText(updater.context, kGameInfoRequest), "newer");
  EXPECT_EQ(VersionReplyText(updater.context, kOptionalContentRequest), "content");

  // The next query of the kind empties the slot first.
  EXPECT_FALSE(updater.Ask(kGameInfoRequest, "pc_french"));
  EXPECT_EQ(VersionReplyText(updater.context, kGameInfoRequest), "");
  ManualServer::Request french = server.Receive();
  EXPECT_EQ(french.bytes, "KXUSpc_french");
  server.Answer(french.peer, "KXSUfrench");
  ASSERT_TRUE(WaitForVersionQueries(updater.context, 10000));
  EXPECT_EQ(VersionReplyText(updater.context, kGameInfoRequest), "french");
}

TEST_F(VersionQueryTest, DatagramFromAnotherAddressIsNeverTaken) {
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "127.0.0.3");
  ManualServer server("127.0.0.3");
  ManualServer stranger("127.0.0.4");
  Updater updater;
  EXPECT_FALSE(updater.Ask(kAutopatcherInfoRequest, "pc_autopatch"));
  ManualServer::Request request = server.Receive();
  // The stranger answers first and with a valid header, so only its sender address can rule it
  // out. The log expected below has a single "Received" line: the stray datagram is dropped
  // silently and the query keeps waiting.
  stranger.Answer(request.peer, "KXSUspoofed");
  server.Answer(request.peer, "KXSUgenuine");
  EXPECT_EQ(updater.FinalLog(),
            Shown(Concat(kSent, {{"Received version information from patch server.", kWhite}})));
  EXPECT_EQ(VersionReplyText(updater.context, kAutopatcherInfoRequest), "genuine");
}

TEST_F(VersionQueryTest, FailuresBeforeAnyAnswer) {
  // A send error line holds the code twice, run together: 10039 appears as "1003910039". For the
  // first host the send succeeds and the refusal shows up on the receive, so its 10054 appears
  // once, without "sendto() failed.".
  struct Case {
    std::string host;
    std::vector<std::pair<std::string, Colour>> lines;
  } cases[] = {
      // Nothing listens on the port: the system says so at once.
      {"127.0.0.1",
       {{"WSAStartup Success.", kWhite},
        {"Socket Bound Success.", kWhite},
        {"127.0.0.1", kWhite},
        {"127.0.0.1", kWhite},
        {"Sent request to patch server.", kWhite},
        {"Unable to reach Patch Version Server 10054", kRed}}},
      // No address, so no destination.
      {"nowhere.zarnoth.invalid",
       {{"WSAStartup Success.", kWhite},
        {"Socket Bound Success.", kWhite},
        {"nowhere.zarnoth.invalid", kWhite},
        {"", kWhite},
        {"WSAEDESTADDRREQ sendto() failed. 1003910039", kRed},
        {"Error sending data to patch server.", kRed}}},
      // No route to the address inside the test's network.
      {"198.51.100.7",
       {{"WSAStartup Success.", kWhite},
        {"Socket Bound Success.", kWhite},
        {"198.51.100.7", kWhite},
        {"198.51.100.7", kWhite},
        {"WSAENETUNREACH sendto() failed. 1005110051", kRed},
        {"Error sending data to patch server.", kRed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", c.host);
    Updater updater;
    EXPECT_FALSE(updater.Ask(kGameInfoRequest, "pc_english"));
    EXPECT_EQ(updater.FinalLog(), Shown(c.lines));
    EXPECT_EQ(VersionReplyText(updater.context, kGameInfoRequest), "");
  }
}

TEST_F(VersionQueryTest, SocketErrorNamesInTheLog) {
  // Sending and receiving name different sets of codes: 10004 has a name only when receiving,
  // 10013 and 10065 only when sending. A code without a name falls back to the general text, and
  // the send line still repeats it, so 1 gives "11".
  struct Case {
    int code;
    std::string send_line;
    std::string receive_line;
  } cases[] = {
      {10004, "sendto() Error Code =sendto() failed. 1000410004", "WSAEINTR 10004"},
      {10013, "WSAEACCES sendto() failed. 1001310013",
       "Read Response recvfrom() Error Code =10013"},
      {10035, "WSAEWOULDBLOCK sendto() failed. 1003510035", "WSAEWOULDBLOCK 10035"},
      {10040, "WSAEMSGSIZE sendto() failed. 1004010040", "WSAEMSGSIZE 10040"},
      {10054, "Unable to reach Patch Version Server sendto() failed. 1005410054",
       "Unable to reach Patch Version Server 10054"},
      {10060, "WSAETIMEDOUT sendto() failed. 1006010060", "WSAETIMEDOUT 10060"},
      {10065, "WSAEHOSTUNREACH sendto() failed. 1006510065",
       "Read Response recvfrom() Error Code =10065"},
      // A failure without a Windows Sockets number keeps the system's own.
      {1, "sendto() Error Code =sendto() failed. 11", "Read Response recvfrom() Error Code =1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Updater updater;
    LogSendError(updater.context, c.code);
    LogReceiveError(updater.context, c.code);
    // No query was started, so the log can be read at once without waiting for threads.
    EXPECT_EQ(updater.ui.log, Shown({{c.send_line, kRed}, {c.receive_line, kRed}}));
  }
}

TEST_F(VersionQueryTest, OtherKindsAskNothing) {
  Updater updater;
  VersionQuery query;
  // 4 and the -1 below lie outside the four known kinds and so have no slot to fill.
  query.kind = 4;
  query.number = 1;
  query.request_name = "pc_english";
  query.host_name = "127.0.0.1";
  // The thread's function is called directly on the test's thread. It returns 1 before logging
  // even the startup line, although Debug is on.
  EXPECT_EQ(PatchVersionServerThread(updater.context.version_replies.state, query), 1u);
  EXPECT_EQ(updater.ui.log, std::vector<Entry>{});
  EXPECT_FALSE(updater.Ask(static_cast<VersionRequestKind>(-1), "pc_english"));
  // The helper turns the kind down before its first poll, so no fake time passes.
  EXPECT_EQ(updater.clock.sleeps(), 0);
  EXPECT_EQ(updater.ui.log, std::vector<Entry>{});
}

// A query thread outlives the caller's wait, and here the whole context:
// its answer still lands in the state it holds, and it writes no line.
TEST_F(VersionQueryTest, QueryOutlivesItsContext) {
  test_support::ScopedEnvironment patch_host("RAVELIN_PATCH_HOST", "127.0.0.3");
  ManualServer server("127.0.0.3");
  auto updater = std::make_unique<Updater>();
  EXPECT_FALSE(updater->Ask(kGameInfoRequest, "pc_english"));
  // This shared pointer keeps the state alive for the checks below after the context that held it
  // is gone.
  std::shared_ptr<VersionReplyState> state = updater->context.version_replies.state;
  // Receiving the request before the reset makes sure that the query has already sent it and can
  // only be waiting for its answer when the context goes.
  ManualServer::Request request = server.Receive();
  updater.reset();

  server.Answer(request.peer, "KXSUafter the context");
  MutexLock lock(state->mutex);
  EXPECT_EQ(state->context, nullptr);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count is checked again after each wake-up, so waking early does no harm; the loop ends
  // when no query runs or the 10 s are over, and the assertion below tells the two apart.
  while (state->running_queries != 0 && state->queries_ended.WaitUntil(state->mutex, give_up)) {
  }
  ASSERT_EQ(state->running_queries, 0);
  EXPECT_EQ(state->GameInfoReply, "after the context");
}

}  // namespace
}  // namespace ravelin
