#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"

namespace ravelin::test_support {

// A patch host on loopback for one test: nginx on <address>:80 (and on 443
// over HTTPS once ServeHttps is called) serving root(), an anonymous read-only FTP server
// (pyftpdlib under /usr/bin/python3, active and passive mode) on <address>:21 (or
// Options::ftp_port) serving the same folder, and ravelin-versiond on UDP <address>:5121 answering
// from root()/"zarnoth", the manifests' folder, which always exists.
//
// Only usable inside the private network of the network tests
// (InPrivateNetwork(); throws std::logic_error elsewhere), where the test is
// root and may take the protocols' own ports. The constructor starts what
// Options asks for and waits until each server answers; it throws
// std::runtime_error with the servers' output when one does not within
// about 10 s. The destructor stops them all and removes the folder. The
// servers' configuration and logs live outside root(), so that they are
// never served. Owned and used by one thread.
class PatchHost {
 public:
  struct Options {
    bool http = true;
    bool ftp = true;
    bool version_server = true;
    std::string address = "127.0.0.1";
    // The FTP server's port, for a test that needs one on another port.
    int ftp_port = 21;
    // More nginx directives for the server, each ending in ";" ("max_ranges
    // 0;", "limit_rate 100k;").
    std::string http_directives = "";
    // An FTP server that refuses REST, and one that sends at most this many
    // bytes a second (0: as fast as it can).
    bool ftp_refuses_rest = false;
    int ftp_bytes_per_second = 0;
  };
  PatchHost();
  explicit PatchHost(const Options& options);
  ~PatchHost();
  PatchHost(const PatchHost&) = delete;
  PatchHost& operator=(const PatchHost&) = delete;

  // The folder that is served.
  const std::string& root() const { return root_; }
  const std::string& address() const { return options_.address; }
  // Writes a file under root(), making folders as needed, and returns its
  // path. `relative` uses "/" and stays inside root() (std::logic_error
  // otherwise).
  std::string WriteFile(std::string_view relative, std::string_view contents) const;
  // One answer of nginx, as its log tells it once the answer has ended: the
  // path asked for, the status, the bytes of body it sent, and the Range
  // header of the request ("" for none).
  struct HttpAnswer {
    std::string path;
    int status = 0;
    uint64_t body_bytes = 0;
    std::string range;
  };
  // nginx's answers so far, oldest first.
  std::vector<HttpAnswer> HttpAnswers() const;
  // The servers' logs so far (nginx's access and error logs, the FTP
  // server's and the version server's output), for failure messages.
  std::string Logs() const;

  // A path of the HTTPS server that answers with a redirection (302) to
  // `location`.
  struct Redirect {
    std::string path;      // as requested, "/zarnoth/a.txt"
    std::string location;  // a whole address, "http://127.0.0.1/zarnoth/a.txt"
  };
  // Makes nginx serve root() over HTTPS on <address>:443 too, with the
  // certificate (PEM, the server's first) and its key (PEM), and the
  // redirections: nginx starts again with them, replacing what an earlier
  // call gave, and is waited for on both ports like the first time.
  void ServeHttps(const std::string& certificate, const std::string& key,
                  const std::vector<Redirect>& redirects = {});

  // nginx's access logs so far, one line per request: of port 80, and of
  // port 443 (empty before ServeHttps).
  std::string HttpAccessLog() const;
  std::string HttpsAccessLog() const;
  // nginx writes a request's line once the answer has gone, possibly after
  // the client has read it: these wait (at most about 10 s) until the log of
  // port 80 or 443 names a GET of `path` ("/zarnoth/a.txt"); false when it
  // never does.
  bool WaitForHttpRequest(std::string_view path) const;
  bool WaitForHttpsRequest(std::string_view path) const;

  // Stops the version server, so that queries go unanswered; StartVersionServer
  // starts it again. Each does nothing when the server is already stopped or
  // running.
  void StopVersionServer();
  void StartVersionServer();

 private:
  void StartHttp();
  void StartFtp();
  // Throws with the logs when `process` ended or did not print `ready` in
  // time.
  void AwaitReady(ServerProcess& process, const std::string& ready, const char* name) const;

  Options options_;
  TempFolder folder_;  // root() and the servers' own files
  std::string root_;
  std::string server_folder_;
  // What ServeHttps gave; no certificate: no HTTPS.
  std::string https_certificate_;
  std::string https_key_;
  std::vector<Redirect> https_redirects_;
  int version_server_starts_ = 0;
  std::unique_ptr<ServerProcess> http_;
  std::unique_ptr<ServerProcess> ftp_;
  std::unique_ptr<ServerProcess> version_server_;
};

}  // namespace ravelin::test_support
