// The load of many players asking for one manifest at once: for
// bench/versiond/run. The same design serves both ways of asking, so that
// the two servers are measured alike: each of THREADS threads keeps SLOTS
// requests outstanding, each slot asking again as soon as its answer came,
// for WARMUP seconds unmeasured and then for SECONDS seconds measured.
//
//   manifest_load udp ADDRESS PORT NAME EXPECTED_FILE [options]
//   manifest_load http ADDRESS PORT PATH EXPECTED_FILE [options]
//     --threads N   (default 3)    --slots N per thread (default 64)
//     --warmup S    (default 2)    --seconds S (default 10)
//     --timeout MS  (default 500)
//
// udp: a slot's datagram "KXUS" + NAME goes from a socket of its own,
// connected to the server, and the answer must be "KXSU" + the bytes of
// EXPECTED_FILE. http: a slot opens a new TCP connection per request, sends
// the updater's GET of PATH with "Connection: close" and reads to the end;
// the answer must be status 200 with the bytes of EXPECTED_FILE as its body
// (and as its Content-Length, when given). Any other answer, a short one
// included, is wrong. A request without an answer within the time-out is
// lost: its socket is closed, so that a late answer cannot be taken for the
// next request's, and the slot asks anew; a refused or reset connection is
// lost too.
//
// Prints one line: "answered N wrong N lost N seconds S per_second R",
// counted over the measured seconds only. Exit status 0 when the run could
// be made (whatever it counted), 2 on a usage error, 1 when a socket could
// not be had.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { kUdp, kHttp };

struct Options {
  Mode mode = Mode::kUdp;
  sockaddr_in server{};
  std::string request;   // the whole datagram or the whole HTTP request
  std::string expected;  // the whole datagram, or the HTTP body
  int threads = 3;
  int slots = 64;
  double warmup_seconds = 2;
  double seconds = 10;
  int timeout_ms = 500;
};

// Per thread, written by its thread only, read by the main thread.
struct alignas(64) Counters {
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> wrong{0};
  std::atomic<uint64_t> lost{0};
};

struct Slot {
  int fd = -1;
  bool connecting = false;  // http: waiting for the connection
  Clock::time_point sent;
  std::string received;
};

class LoadThread {
 public:
  LoadThread(const Options& options, Counters& counters, const std::atomic<bool>& stop)
      : options_(options), counters_(counters), stop_(stop) {}

  // False when a socket could not be had; the reason is on standard error.
  bool Run() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return Fail("epoll_create1");
    slots_.resize(static_cast<size_t>(options_.slots));
    buffer_.resize(1 << 17);
    for (size_t i = 0; i < slots_.size(); ++i)
      if (!Start(i)) return false;
    std::vector<epoll_event> events(slots_.size());
    auto last_scan = Clock::now();
    while (!stop_.load(std::memory_order_relaxed)) {
      int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      if (ready < 0 && errno != EINTR) return Fail("epoll_wait");
      for (int e = 0; e < ready; ++e) {
        size_t i = events[e].data.u64;
        if (!Handle(i)) return false;
      }
      auto now = Clock::now();
      if (now - last_scan > std::chrono::milliseconds(10)) {
        last_scan = now;
        for (size_t i = 0; i < slots_.size(); ++i) {
          if (now - slots_[i].sent > std::chrono::milliseconds(options_.timeout_ms)) {
            counters_.lost.fetch_add(1, std::memory_order_relaxed);
            if (!Restart(i)) return false;
          }
        }
      }
    }
    for (Slot& slot : slots_) close(slot.fd);
    close(epoll_);
    return true;
  }

 private:
  static bool Fail(const char* what) {
    std::fprintf(stderr, "manifest_load: %s: %s\n", what, std::strerror(errno));
    return false;
  }

  // Opens the slot's socket and sends its request (or starts connecting).
  bool Start(size_t i) {
    Slot& slot = slots_[i];
    slot.received.clear();
    slot.sent = Clock::now();
    int type = options_.mode == Mode::kUdp ? SOCK_DGRAM : SOCK_STREAM;
    slot.fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) return Fail("socket");
    int connected = connect(slot.fd, reinterpret_cast<const sockaddr*>(&options_.server),
                            sizeof options_.server);
    if (connected != 0 && errno != EINPROGRESS) return Fail("connect");
    epoll_event event{};
    event.data.u64 = i;
    if (options_.mode == Mode::kUdp) {
      event.events = EPOLLIN;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &event) != 0) return Fail("epoll_ctl");
      return Send(i);
    }
    slot.connecting = connected != 0;
    event.events = slot.connecting ? EPOLLOUT : EPOLLIN;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &event) != 0) return Fail("epoll_ctl");
    return slot.connecting ? true : Send(i);
  }

  bool Restart(size_t i) {
    close(slots_[i].fd);
    slots_[i].fd = -1;
    return Start(i);
  }

  // Sends the request on a ready socket. A send that fails counts the
  // request lost, and the slot starts anew.
  bool Send(size_t i) {
    Slot& slot = slots_[i];
    ssize_t sent = send(slot.fd, options_.request.data(), options_.request.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(options_.request.size())) return true;
    counters_.lost.fetch_add(1, std::memory_order_relaxed);
    return Restart(i);
  }

  bool Handle(size_t i) {
    Slot& slot = slots_[i];
    if (options_.mode == Mode::kUdp) {
      for (;;) {
        ssize_t got = recv(slot.fd, buffer_.data(), buffer_.size(), 0);
        if (got < 0) {
          if (errno == EAGAIN) return true;
          // The server's port was closed: this request is lost.
          counters_.lost.fetch_add(1, std::memory_order_relaxed);
          return Restart(i);
        }
        Count(std::string_view(buffer_.data(), static_cast<size_t>(got)) == options_.expected);
        slot.sent = Clock::now();
        if (!Send(i)) return false;
      }
    }
    if (slot.connecting) {
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        counters_.lost.fetch_add(1, std::memory_order_relaxed);
        return Restart(i);
      }
      slot.connecting = false;
      epoll_event event{};
      event.data.u64 = i;
      event.events = EPOLLIN;
      if (epoll_ctl(epoll_, EPOLL_CTL_MOD, slot.fd, &event) != 0) return Fail("epoll_ctl");
      return Send(i);
    }
    for (;;) {
      ssize_t got = recv(slot.fd, buffer_.data(), buffer_.size(), 0);
      if (got > 0) {
        slot.received.append(buffer_.data(), static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EAGAIN) return true;
      if (got < 0 && slot.received.empty()) {
        counters_.lost.fetch_add(1, std::memory_order_relaxed);
      } else {
        Count(IsExpectedHttpAnswer(slot.received));
      }
      return Restart(i);
    }
  }

  void Count(bool right) {
    (right ? counters_.answered : counters_.wrong).fetch_add(1, std::memory_order_relaxed);
  }

  // Status 200, a Content-Length (when there is one) of the expected size,
  // and the expected bytes as the whole body.
  bool IsExpectedHttpAnswer(std::string_view answer) const {
    size_t line_end = answer.find("\r\n");
    if (line_end == std::string_view::npos) return false;
    std::string_view status = answer.substr(0, line_end);
    if (status.substr(0, 5) != "HTTP/" || status.find(" 200 ") == std::string_view::npos)
      return false;
    size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    std::string head(answer.substr(0, head_end + 2));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t length_at = head.find("\r\ncontent-length:");
    if (length_at != std::string::npos &&
        std::strtoull(head.c_str() + length_at + 17, nullptr, 10) != options_.expected.size())
      return false;
    return answer.substr(head_end + 4) == options_.expected;
  }

  const Options& options_;
  Counters& counters_;
  const std::atomic<bool>& stop_;
  int epoll_ = -1;
  std::vector<Slot> slots_;
  std::vector<char> buffer_;
};

int UsageError(const char* message) {
  std::fprintf(stderr,
               "manifest_load: %s\n"
               "usage: manifest_load udp|http ADDRESS PORT NAME|PATH EXPECTED_FILE [--threads N]\n"
               "       [--slots N] [--warmup S] [--seconds S] [--timeout MS]\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return UsageError("too few arguments");
  Options options;
  std::string mode = argv[1];
  if (mode != "udp" && mode != "http") return UsageError("the mode is udp or http");
  options.mode = mode == "udp" ? Mode::kUdp : Mode::kHttp;
  options.server.sin_family = AF_INET;
  if (inet_pton(AF_INET, argv[2], &options.server.sin_addr) != 1)
    return UsageError("not an IPv4 address");
  options.server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
  std::ifstream file(argv[5], std::ios::binary);
  if (!file) return UsageError("the expected file cannot be read");
  std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string address = argv[2];
  if (options.mode == Mode::kUdp) {
    options.request = std::string("KXUS") + argv[4];
    options.expected = "KXSU" + contents;
  } else {
    options.request = std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: " + address +
                      "\r\nUser-Agent: Veltrik Autopatch Session\r\nAccept: text/*\r\n"
                      "Cache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n\r\n";
    options.expected = contents;
  }
  for (int i = 6; i < argc; i += 2) {
    std::string option = argv[i];
    if (i + 1 >= argc) return UsageError("an option needs a value");
    double value = std::atof(argv[i + 1]);
    if (value <= 0) return UsageError("option values are positive numbers");
    if (option == "--threads") {
      options.threads = static_cast<int>(value);
    } else if (option == "--slots") {
      options.slots = static_cast<int>(value);
    } else if (option == "--warmup") {
      options.warmup_seconds = value;
    } else if (option == "--seconds") {
      options.seconds = value;
    } else if (option == "--timeout") {
      options.timeout_ms = static_cast<int>(value);
    } else {
      return UsageError("unknown option");
    }
  }

  std::vector<Counters> counters(static_cast<size_t>(options.threads));
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (Counters& mine : counters) {
    threads.emplace_back([&options, &mine, &stop, &failed] {
      if (!LoadThread(options, mine, stop).Run()) failed = true;
    });
  }
  auto sum = [&counters](std::atomic<uint64_t> Counters::*counter) {
    uint64_t total = 0;
    for (Counters& c : counters) total += (c.*counter).load(std::memory_order_relaxed);
    return total;
  };
  std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup_seconds));
  uint64_t answered = sum(&Counters::answered);
  uint64_t wrong = sum(&Counters::wrong);
  uint64_t lost = sum(&Counters::lost);
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  answered = sum(&Counters::answered) - answered;
  wrong = sum(&Counters::wrong) - wrong;
  lost = sum(&Counters::lost) - lost;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (std::thread& thread : threads) thread.join();
  if (failed) return 1;
  std::printf("answered %llu wrong %llu lost %llu seconds %.3f per_second %.0f\n",
              static_cast<unsigned long long>(answered), static_cast<unsigned long long>(wrong),
              static_cast<unsigned long long>(lost), seconds, answered / seconds);
  return 0;
}
