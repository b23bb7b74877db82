#include "tests/support/faulty_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tests/support/private_network.h"

namespace ravelin::test_support {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kBlockBytes = 4096;
// Checked before each read, so a head can pass it by almost one block. A head without an end by
// then gets no answer.
constexpr size_t kMaxHeadBytes = 64 * 1024;

sockaddr_in SocketAddress(const std::string& address, int port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
    throw std::logic_error("not an IPv4 address: " + address);
  }
  return result;
}

int BoundSocket(int type, const std::string& address, int port) {
  sockaddr_in local = SocketAddress(address, port);
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // A TCP port stays taken for a while after an earlier test's server
  // closed; a UDP port must not be shared with a server still running.
  int on = 1;
  if (fd >= 0 && type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0)) {
    // The error text is taken before close(), which may change errno.
    std::string error = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot take " + address + ":" + std::to_string(port) + ": " + error);
  }
  return fd;
}

// The accept loop of a server's thread: takes each connection to `listener`
// and starts `handle` for it on a thread of its own, kept in `threads`, its
// socket in `open`, until `wake_read` becomes readable or `stopping` is set
// (both under `mutex`).
template <typename Handle>
void AcceptUntilWoken(int listener, int wake_read, std::mutex& mutex, const bool& stopping,
                      std::set<int>& open, std::vector<std::thread>& threads, Handle handle) {
  for (;;) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {wake_read, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if (waits[1].revents != 0) return;
    if (waits[0].revents == 0) continue;
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mutex);
    if (stopping) {
      close(connection);
      return;
    }
    open.insert(connection);
    threads.emplace_back([handle, connection] { handle(connection); });
  }
}

void MakeWakePipe(int& read_end, int& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  read_end = ends[0];
  write_end = ends[1];
}

// The byte is never read, so the pipe stays readable and a loop that polls later still sees the
// stop. A failed write on a full pipe loses nothing for the same reason.
void Wake(int write_end) {
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(write_end, &byte, 1);
}

// Sends all of `data`; false when the peer went away or the server stops.
bool SendAll(int fd, const char* data, size_t size) {
  // send() may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a closed peer into an error instead of a SIGPIPE that would end the test process.
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

FaultyHttpServer::FaultyHttpServer(std::string address, int port) : address_(std::move(address)) {
  if (!InPrivateNetwork()) throw std::logic_error("FaultyHttpServer outside the private network");
  listener_ = BoundSocket(SOCK_STREAM, address_, port);
  MakeWakePipe(wake_read_, wake_write_);
  // Started last, because the thread uses the listener and the wake pipe at once.
  accept_thread_ = std::thread([this] { AcceptConnections(); });
}

FaultyHttpServer::~FaultyHttpServer() {
  {
    // The flag and the shutdowns share one lock: a connection accepted meanwhile is either in the
    // set and shut down here, or meets the flag in the accept loop and gets no thread.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Unblocks connection threads waiting in recv() or send().
    for (int connection : open_connections_) shutdown(connection, SHUT_RDWR);
  }
  stopping_changed_.notify_all();
  Wake(wake_write_);
  accept_thread_.join();
  // No thread is added once the accept thread has ended.
  for (std::thread& thread : connection_threads_) thread.join();
  close(listener_);
  close(wake_read_);
  close(wake_write_);
}

void FaultyHttpServer::Serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<std::string> FaultyHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FaultyHttpServer::AcceptConnections() {
  AcceptUntilWoken(listener_, wake_read_, mutex_, stopping_, open_connections_, connection_threads_,
                   [this](int connection) { Answer(connection); });
}

bool FaultyHttpServer::Pause(int milliseconds) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's last value, true when stopping, hence the negation. The lock
  // is released during the wait, so other connections go on.
  return !stopping_changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [this] { return stopping_; });
}

void FaultyHttpServer::Answer(int connection) {
  std::string head;
  size_t head_end = std::string::npos;
  char buffer[kBlockBytes];
  while (head_end == std::string::npos && head.size() < kMaxHeadBytes) {
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
    // Searches the whole head again, as the blank line may be split between two reads.
    head_end = head.find("\r\n\r\n");
  }

  if (head_end != std::string::npos) {
    head.resize(head_end + 4);
    // "METHOD TARGET VERSION"
    std::string request_line = head.substr(0, head.find("\r\n"));
    // For "GET /a.txt HTTP/1.1" method_end is 3, the rest starts at 4 and is cut at the next
    // space, leaving "/a.txt". The std::min calls keep substr in range for a line without spaces,
    // which gives an empty path.
    size_t method_end = std::min(request_line.find(' '), request_line.size());
    std::string method = request_line.substr(0, method_end);
    std::string path = request_line.substr(std::min(method_end + 1, request_line.size()));
    path = path.substr(0, path.find(' '));
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is sent, so a client that has its reply finds its request in
      // Requests().
      requests_.push_back(head);
      auto found = replies_.find(path);
      if (found != replies_.end()) {
        // A copy, so that the slow sending needs no lock and a later Serve() does not change this
        // answer.
        reply = found->second;
      } else {
        reply.status = 404;
        reply.body = "not found\n";
      }
    }
    std::string response_head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    if (reply.send_content_length) {
      response_head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    response_head += reply.extra_headers;
    response_head += "Connection: close\r\n\r\n";
    bool going = SendAll(connection, response_head.data(), response_head.size());
    // With a body of 10000 bytes and close_after_bytes 5000, blocks of 4096 and 904 bytes go out,
    // and only the full one is followed by a pause. HEAD sends no body but keeps the announced
    // length.
    size_t body_end = method == "HEAD" ? 0 : std::min(reply.close_after_bytes, reply.body.size());
    for (size_t sent = 0; going && sent < body_end;) {
      size_t block = std::min(kBlockBytes, body_end - sent);
      going = SendAll(connection, reply.body.data() + sent, block);
      sent += block;
      if (going && reply.pause_every_block_ms > 0 && block == kBlockBytes) {
        going = Pause(reply.pause_every_block_ms);
      }
    }
  }

  std::lock_guard lock(mutex_);
  // Erased under the same lock as the close: the system may reuse the number at once, and the
  // destructor must not shut down a stranger's descriptor.
  open_connections_.erase(connection);
  // The end of the body for a reply without Content-Length, or the dropped
  // connection for one cut short.
  shutdown(connection, SHUT_WR);
  close(connection);
}

CuttingProxy::CuttingProxy(std::string upstream, std::string address)
    : upstream_(std::move(upstream)) {
  if (!InPrivateNetwork()) throw std::logic_error("CuttingProxy outside the private network");
  listener_ = BoundSocket(SOCK_STREAM, address, 80);
  MakeWakePipe(wake_read_, wake_write_);
  accept_thread_ = std::thread([this] { AcceptConnections(); });
}

CuttingProxy::~CuttingProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int socket : open_sockets_) shutdown(socket, SHUT_RDWR);
  }
  Wake(wake_write_);
  accept_thread_.join();
  for (std::thread& thread : connection_threads_) thread.join();
  close(listener_);
  close(wake_read_);
  close(wake_write_);
}

void CuttingProxy::CutAfter(std::optional<size_t> body_bytes) {
  std::lock_guard lock(mutex_);
  cut_after_ = body_bytes;
}

void CuttingProxy::AcceptConnections() {
  AcceptUntilWoken(listener_, wake_read_, mutex_, stopping_, open_sockets_, connection_threads_,
                   [this](int client) { Relay(client); });
}

void CuttingProxy::Relay(int client) {
  std::optional<size_t> cut_after;
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    std::lock_guard lock(mutex_);
    cut_after = cut_after_;
    if (server >= 0) open_sockets_.insert(server);
  }
  sockaddr_in target = SocketAddress(upstream_, 80);
  bool going =
      server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  // The answer's head passes whole; its body is counted from the empty line on.
  std::string head;
  bool in_body = false;
  size_t body_sent = 0;
  char buffer[kBlockBytes];
  while (going) {
    pollfd waits[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      going = errno == EINTR;
      continue;
    }
    if (waits[0].revents != 0) {
      ssize_t got = recv(client, buffer, sizeof buffer, 0);
      going = got > 0 && SendAll(server, buffer, static_cast<size_t>(got));
    }
    if (going && waits[1].revents != 0) {
      ssize_t got = recv(server, buffer, sizeof buffer, 0);
      going = got > 0;
      size_t size = going ? static_cast<size_t>(got) : 0;
      size_t passed = size;
      if (going && !in_body) {
        size_t before = head.size();
        head.append(buffer, size);
        size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
          in_body = true;
          body_sent = head.size() - (end + 4);
          if (cut_after && body_sent > *cut_after) {
            passed = end + 4 + *cut_after - before;
            body_sent = *cut_after;
          }
        }
      } else if (going) {
        if (cut_after && body_sent + size > *cut_after) passed = *cut_after - body_sent;
        body_sent += passed;
      }
      going = going && SendAll(client, buffer, passed);
      if (in_body && cut_after && body_sent >= *cut_after) going = false;
    }
  }
  std::lock_guard lock(mutex_);
  open_sockets_.erase(client);
  shutdown(client, SHUT_RDWR);
  close(client);
  if (server >= 0) {
    open_sockets_.erase(server);
    close(server);
  }
}

ScriptedUdpServer::ScriptedUdpServer(std::optional<std::string> reply, std::string address,
                                     int delay_ms)
    : reply_(std::move(reply)), delay_ms_(delay_ms) {
  if (!InPrivateNetwork()) throw std::logic_error("ScriptedUdpServer outside the private network");
  socket_ = BoundSocket(SOCK_DGRAM, address, 5121);
  MakeWakePipe(wake_read_, wake_write_);
  thread_ = std::thread([this] { Run(); });
}

ScriptedUdpServer::~ScriptedUdpServer() {
  // The wake byte alone ends Run(); answers still pending are dropped.
  Wake(wake_write_);
  thread_.join();
  close(socket_);
  close(wake_read_);
  close(wake_write_);
}

std::vector<std::string> ScriptedUdpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedUdpServer::Run() {
  struct Pending {
    SteadyClock::time_point due;
    sockaddr_in peer;
  };
  std::vector<Pending> pending;  // in the order they fall due: one delay for all
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  std::string buffer(65536, '\0');
  for (;;) {
    int timeout_ms = -1;
    if (!pending.empty()) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - SteadyClock::now());
      // Rounded up, since 0.4 ms left would otherwise become 0 and make the loop spin until the
      // answer is due. An overdue answer gives 0, as a negative timeout would wait forever.
      timeout_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(waits, 2, timeout_ms) < 0 && errno != EINTR) return;
    if (waits[1].revents != 0) return;
    if (waits[0].revents != 0) {
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      // poll() can report a datagram that the kernel then discards; a blocking read would hang
      // there and miss the wake pipe.
      ssize_t got = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&peer), &peer_size);
      // Zero counts too: an empty datagram is a valid request.
      if (got >= 0) {
        {
          std::lock_guard lock(mutex_);
          requests_.emplace_back(buffer.data(), static_cast<size_t>(got));
        }
        if (reply_) {
          pending.push_back({SteadyClock::now() + std::chrono::milliseconds(delay_ms_), peer});
        }
      }
    }
    // Entries exist only when reply_ is set, so it can be dereferenced. With a delay of 0 the
    // answer leaves in the same round.
    while (!pending.empty() && pending.front().due <= SteadyClock::now()) {
      const sockaddr_in& peer = pending.front().peer;
      sendto(socket_, reply_->data(), reply_->size(), 0, reinterpret_cast<const sockaddr*>(&peer),
             sizeof peer);
      pending.erase(pending.begin());
    }
  }
}

}  // namespace ravelin::test_support
