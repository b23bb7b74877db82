#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ravelin::test_support {

// Servers in the test process that misbehave on purpose, for the network
// tests. Like PatchHost they take the protocols' own ports and so are only
// usable inside the private network (std::logic_error elsewhere); a port
// that cannot be taken throws std::runtime_error. Each runs threads of its
// own, which the destructor stops and joins; its methods may be called from
// any thread.

// An HTTP server on <address>:<port>, 80 unless a test needs a server on
// another port. Each path has a reply; unknown paths get 404. One request
// per connection: every reply says "Connection: close".
class FaultyHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body = "";
    // false: no Content-Length; the body ends when the connection closes.
    bool send_content_length = true;
    // Drop the connection after this many body bytes (with the full
    // Content-Length announced).
    size_t close_after_bytes = std::string::npos;
    // A slow body: sleep this long after each 4096 bytes.
    int pause_every_block_ms = 0;
    // More header lines, each ending in "\r\n" (a Location, say).
    std::string extra_headers = "";
  };
  explicit FaultyHttpServer(std::string address = "127.0.0.2", int port = 80);
  ~FaultyHttpServer();
  FaultyHttpServer(const FaultyHttpServer&) = delete;
  FaultyHttpServer& operator=(const FaultyHttpServer&) = delete;

  // `path` as requested, e.g. "/zarnoth/a.txt"; replaces an earlier reply.
  void Serve(const std::string& path, Reply reply);
  // The request heads received so far, oldest first: each as sent, from the
  // request line up to and including the empty line that ends the head.
  std::vector<std::string> Requests() const;

 private:
  void AcceptConnections();
  void Answer(int connection);
  // Waits `milliseconds` unless the server is stopping; false when it is.
  bool Pause(int milliseconds);

  std::string address_;
  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::set<int> open_connections_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

// An HTTP proxy on <address>:80 in front of a real server on
// <upstream>:80 that passes requests and answers through as they are, but
// can drop the connection after a number of bytes of an answer's body: a
// connection lost in the middle of a download from that server. One
// connection to the server per connection accepted.
class CuttingProxy {
 public:
  explicit CuttingProxy(std::string upstream = "127.0.0.1", std::string address = "127.0.0.2");
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  // Answers of connections accepted from now on lose their connection after
  // `body_bytes` bytes of body; std::nullopt passes them whole.
  void CutAfter(std::optional<size_t> body_bytes);

 private:
  void AcceptConnections();
  void Relay(int client);

  std::string upstream_;
  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::optional<size_t> cut_after_;
  std::set<int> open_sockets_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

// A UDP server on <address>:5121 that answers every datagram with fixed
// bytes, `delay_ms` after it came (each answer on its own schedule), or with
// std::nullopt never answers. Records what it received.
class ScriptedUdpServer {
 public:
  ScriptedUdpServer(std::optional<std::string> reply, std::string address = "127.0.0.3",
                    int delay_ms = 0);
  ~ScriptedUdpServer();
  ScriptedUdpServer(const ScriptedUdpServer&) = delete;
  ScriptedUdpServer& operator=(const ScriptedUdpServer&) = delete;

  // The datagrams received so far, as bytes, oldest first.
  std::vector<std::string> Requests() const;

 private:
  void Run();

  std::optional<std::string> reply_;
  int delay_ms_;
  int socket_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace ravelin::test_support
