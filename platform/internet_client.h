#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ravelin {

// The updater's HTTP and FTP client: one request or one remote file at a
// time, read in blocks of the caller's size. Proxies configured for the
// user's session are used; nothing is cached. Objects belong to one thread.

// A failure of the client layer: the server cannot be reached, the
// connection broke, a transfer stalled. what() is the text to show the user.
class InternetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Asked while a read waits for the network; true stops the wait, and the read
// then returns what it has (possibly nothing). Lets a user's Cancel act at
// once on a stalled server.
using StopCheck = std::function<bool()>;

class CurlTransfer;

// Servers are named by a host text: a host name or a dotted address. The
// clients always connect to the protocol's own port, 80 for HTTP and 21 for
// FTP; a port written into the host text ("name:8080") is not used, and the
// request goes to the same host on the default port. A host text that names
// no server at all (a port that is not a number, a space) fails the
// connection with the text "Not a server name: " and the host text.

// One GET request to a host on the default HTTP port. A redirection that the
// server answers with is followed to the HTTP address it names, on the port
// that address gives.
class HttpRequest {
 public:
  // `agent` names the client in the request's User-Agent header; `path` is
  // sent as given (it starts with "/"). Nothing goes out yet.
  HttpRequest(std::string_view agent, std::string_view host, std::string_view path,
              StopCheck stop = nullptr);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Adds each "Name: value" line of `headers` (lines end in "\r\n") whose
  // name the request does not carry yet. False for a line without a name.
  bool AddRequestHeaders(std::string_view headers);
  // Sends the request and waits for the answer's head. Throws InternetError
  // when the host cannot be reached or answers with something other than
  // HTTP.
  bool SendRequest();

  // After SendRequest: the answer's status, and its Content-Length (false
  // when the answer names none).
  bool QueryStatusCode(uint32_t& status) const;
  bool QueryContentLength(uint64_t& length) const;

  // Up to `size` bytes of the body: fewer only at its end (0 once it has
  // ended) or when the stop check asked to stop. Throws InternetError when the
  // connection breaks before the announced end.
  size_t Read(char* buffer, size_t size);

 private:
  std::unique_ptr<CurlTransfer> transfer_;
  std::string host_;
  std::string path_;
  std::string header_lines_;
  bool sent_ = false;
};

// An anonymous FTP session with one server on the default port, in active
// mode: the server opens the data connections to the client.
class FtpSession {
 public:
  explicit FtpSession(std::string_view host, StopCheck stop = nullptr);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Connects and logs in. False, with the reason in `error`, when the server
  // cannot be reached or refuses the login.
  bool Connect(std::string& error);

  // Asks the server afresh for the listing of `remote_path` (an absolute
  // path on the server). True with the entry's size when the listing names a
  // file of that name; false when it names none. Throws InternetError for a
  // broken session.
  bool FindFile(std::string_view remote_path, uint64_t& size);

  // Starts the binary transfer of `remote_path`. Throws InternetError when
  // the server refuses it.
  void OpenFile(std::string_view remote_path);
  // Up to `size` bytes of the open file: fewer only at its end or when the
  // stop check asked to stop. Throws InternetError when the transfer breaks.
  size_t Read(char* buffer, size_t size);

 private:
  std::string Url(std::string_view remote_path) const;

  std::unique_ptr<CurlTransfer> transfer_;
  std::string host_;
};

}  // namespace ravelin
