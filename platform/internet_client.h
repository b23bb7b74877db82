#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// The updater's HTTP, HTTPS and FTP client: one request or one remote file at a
// time, read in blocks of the caller's size. Proxies configured for the
// user's session are used; nothing is cached. Objects belong to one thread.
//
// Every call that can fail returns a Status whose message is the text to
// show the user: the server cannot be reached, the connection broke, a
// transfer stalled. Its category: kNotFound for a host that is not there (a
// name that does not resolve, a host text that names no server) or a remote
// file that is missing, kAccessDenied for a refused login or file, kTimedOut
// for a connection or transfer that stalled, kOther for the rest.

// Asked while a read waits for the network; true stops the wait, and the read
// then returns what it has (possibly nothing). Lets a user's Cancel act at
// once on a stalled server.
using StopCheck = std::function<bool()>;

class CurlTransfer;

// Servers are named by a host text: a host name or a dotted address. The
// clients always connect to the protocol's own port, 80 for HTTP, 443 for
// HTTPS and 21 for FTP; a port written into the host text ("name:8080") is
// not used, and the request goes to the same host on the default port. A
// host text that names no server at all (a port that is not a number, a
// space) fails the connection with the text "Not a server name: " and the
// host text.
//
// HTTPS speaks TLS and takes the server only with a certificate that is
// valid now, names the host text, and comes from an authority in the
// system's certificate store; otherwise the request fails (kOther) with
// libcurl's reason ("SSL certificate problem: certificate has expired").
// For tests only, the environment variable RAVELIN_TEST_CA_FILE, when set
// and not empty, names a file of authorities (PEM) that replaces the
// system's store; it is read by every request.

// Plain HTTP or HTTPS.
enum class HttpScheme { kHttp, kHttps };

// One GET request to a host on the default port of its scheme. A redirection
// that the server answers with is followed to the address it names, on the
// port that address gives, only when that address has the request's own
// scheme: an HTTPS request is never sent on to a plain HTTP address (the
// request fails with a text that says so and names the address), nor an
// HTTP request to an HTTPS one.
class HttpRequest {
 public:
  // Makes the request into `request`: `agent` names the client in the
  // request's User-Agent header; `path` is sent as given (it starts with
  // "/"). Nothing goes out yet. Fails only when the client cannot be set up
  // ("Out of memory.").
  static Status Create(HttpScheme scheme, std::string_view agent, std::string_view host,
                       std::string_view path, StopCheck stop,
                       std::unique_ptr<HttpRequest>& request);
  // The same for plain HTTP.
  static Status Create(std::string_view agent, std::string_view host, std::string_view path,
                       StopCheck stop, std::unique_ptr<HttpRequest>& request);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Adds each "Name: value" line of `headers` (lines end in "\r\n") whose
  // name the request does not carry yet. kCorrupt for a line without a name;
  // the lines before it are added.
  Status AddRequestHeaders(std::string_view headers);
  // Sends the request and waits for the answer's head. Fails when the host
  // cannot be reached or answers with something other than HTTP.
  Status SendRequest();

  // After a SendRequest that succeeded: the answer's status, and its
  // Content-Length. kNotFound before that, when the answer has no status,
  // and when it names no length.
  Status QueryStatusCode(uint32_t& status) const;
  Status QueryContentLength(uint64_t& length) const;
  // After a SendRequest that succeeded: the value of the answer's header
  // `name` (any letter case; the last answer when redirections were
  // followed), without the spaces around it. kNotFound when the answer has
  // none.
  Status QueryHeader(std::string_view name, std::string& value) const;

  // Up to `size` bytes of the body into `buffer`, their number in `got`:
  // fewer only at its end (0 once it has ended) or when the stop check asked
  // to stop. Fails when the connection breaks before the announced end, once
  // the bytes that did arrive have been read.
  Status Read(char* buffer, size_t size, size_t& got);

 private:
  HttpRequest(std::unique_ptr<CurlTransfer> transfer, HttpScheme scheme, std::string_view agent,
              std::string_view host, std::string_view path);

  std::unique_ptr<CurlTransfer> transfer_;
  HttpScheme scheme_;
  std::string host_;
  std::string path_;
  std::string header_lines_;
  bool sent_ = false;
};

// An anonymous FTP session with one server on the default port, in active
// mode: the server opens the data connections to the client.
class FtpSession {
 public:
  // Makes the session into `session`; nothing goes out yet. Fails only when
  // the client cannot be set up ("Out of memory.").
  static Status Create(std::string_view host, StopCheck stop, std::unique_ptr<FtpSession>& session);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Connects and logs in. Fails when the server cannot be reached or refuses
  // the login.
  Status Connect();

  // Asks the server afresh for the listing of `remote_path` (an absolute
  // path on the server). `size` becomes the entry's size when the listing
  // names a file of that name, and empty when it names none or the server
  // has no such path. Fails for a broken session.
  Status FindFile(std::string_view remote_path, std::optional<uint64_t>& size);

  // Starts the binary transfer of `remote_path`. Fails when the server
  // refuses it.
  Status OpenFile(std::string_view remote_path);
  // The same from byte `offset` on (REST): `offset` becomes where the
  // transfer really starts, 0 when the server refuses to start there (it
  // does not take REST, or its file is not that long), in which case the
  // whole file comes.
  Status OpenFile(std::string_view remote_path, uint64_t& offset);
  // Up to `size` bytes of the open file into `buffer`, their number in
  // `got`: fewer only at its end or when the stop check asked to stop. Fails
  // when the transfer breaks, once the bytes that did arrive have been read.
  Status Read(char* buffer, size_t size, size_t& got);

 private:
  FtpSession(std::unique_ptr<CurlTransfer> transfer, std::string_view host);

  std::string Url(std::string_view remote_path) const;

  std::unique_ptr<CurlTransfer> transfer_;
  std::string host_;
};

}  // namespace ravelin
