/*
 * Runs real web, FTP and version servers as child processes over one temporary folder. The
 * constructor makes the folders, then starts the servers asked for, and each start blocks until
 * its server is ready: nginx is probed by connecting, the other two by a line they print.
 * WriteFile fills the served folder, while configuration and logs go to a second folder beside it,
 * from which the log methods read. ServeHttps stores its settings in the object and restarts
 * nginx, since StartHttp builds the whole configuration from that state.
 */
#include "tests/support/patch_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/private_network.h"
#include "tests/support/wait_until.h"
#include "tests/support/whole_file.h"

namespace ravelin::test_support {
namespace {

// Limits the wait for a server to start as well as the wait for a request to appear in a log.
constexpr int kStartTimeoutMs = 10000;

// True once a TCP connection to address:port is accepted.
bool Accepts(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The connection is closed without a request: that it was accepted is all the caller wants to
  // know.
  bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  close(fd);
  return accepted;
}

// nginx's server on 443 with `certificate` and `key`, serving `root`.
std::string HttpsServer(const std::string& server_folder, const std::string& root,
                        const std::string& address, const std::string& certificate,
                        const std::string& key, const std::vector<PatchHost::Redirect>& redirects) {
  std::string server =
      "  server {\n"
      "    listen " +
      address +
      ":443 ssl;\n"
      "    server_name _;\n"
      "    ssl_certificate " +
      certificate +
      ";\n"
      "    ssl_certificate_key " +
      key +
      ";\n"
      "    access_log " +
      server_folder +
      "/nginx-https-access.log;\n"
      "    root " +
      root + ";\n";
  // "location =" matches the whole path exactly, so a redirection for "/zarnoth/a.txt" leaves
  // "/zarnoth/a.txt.bak" to be served from the root. The access_log above replaces both logs of
  // the http block for this server, so requests on 443 show up neither in nginx-access.log nor in
  // nginx-answers.log.
  for (const PatchHost::Redirect& redirect : redirects) {
    server += "    location = " + redirect.path + " { return 302 " + redirect.location + "; }\n";
  }
  return server + "  }\n";
}

std::string NginxConfiguration(const std::string& server_folder, const std::string& root,
                               const std::string& address, const std::string& directives,
                               const std::string& https_server) {
  const std::string& s = server_folder;
  // Only root is mapped in the test's user namespace, and nginx runs as one
  // process in the foreground so that the test owns it; every path it writes
  // to lies in the test's folder.
  return "user root root;\n"
         "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " +
         s +
         "/nginx.pid;\n"
         "error_log " +
         s +
         "/nginx-error.log info;\n"
         "events { worker_connections 64; }\n"
         "http {\n"
         "  access_log " +
         s +
         "/nginx-access.log;\n"
         "  log_format answers '$uri $status $body_bytes_sent \"$http_range\"';\n"
         "  access_log " +
         s +
         "/nginx-answers.log answers;\n"
         "  client_body_temp_path " +
         s +
         "/client_body;\n"
         "  proxy_temp_path " +
         s +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         s +
         "/fastcgi;\n"
         "  uwsgi_temp_path " +
         s +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         s +
         "/scgi;\n"
         "  sendfile on;\n"
         "  default_type application/octet-stream;\n"
         "  server {\n"
         "    listen " +
         address +
         ":80;\n"
         "    server_name _;\n"
         "    root " +
         root +
         ";\n"
         "    " +
         directives +
         "\n"
         "  }\n" +
         https_server + "}\n";
}

}  // namespace

PatchHost::PatchHost() : PatchHost(Options()) {}

PatchHost::PatchHost(const Options& options) : options_(options) {
  // Checked before any server is started, as the servers take fixed ports such as 80 and 5121.
  if (!InPrivateNetwork()) throw std::logic_error("PatchHost outside the private network");
  root_ = folder_.Path("www");
  server_folder_ = folder_.Path("server");
  // Both folders must exist before the first start: the configuration and the logs go into one,
  // and the version server is pointed at "zarnoth" in the other. If a start below throws, the
  // destructor does not run, but the members made so far are still destroyed, including servers
  // already started.
  std::filesystem::create_directories(root_ + "/zarnoth");
  std::filesystem::create_directories(server_folder_);
  if (options_.http) StartHttp();
  if (options_.ftp) StartFtp();
  if (options_.version_server) StartVersionServer();
}

// Members go in reverse order of declaration, so the server processes end before folder_ removes
// the files they use. Keep folder_ declared ahead of them.
PatchHost::~PatchHost() = default;

void PatchHost::StartHttp() {
  std::string configuration = server_folder_ + "/nginx.conf";
  const bool https = !https_certificate_.empty();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before nginx reads it. A restart overwrites the earlier configuration.
  std::ofstream(configuration) << NginxConfiguration(
      server_folder_, root_, options_.address, options_.http_directives,
      https ? HttpsServer(server_folder_, root_, options_.address, https_certificate_, https_key_,
                          https_redirects_)
            : "");
  // "-e" names the error log for what goes wrong before nginx has read error_log in the
  // configuration; Logs() finds both in the same file.
  http_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", server_folder_, "-c", configuration, "-e",
                               server_folder_ + "/nginx-error.log"},
      server_folder_ + "/nginx-output.log");
  for (int port : https ? std::vector<int>{80, 443} : std::vector<int>{80}) {
    // Each port gets its own limit, counted in sleeps: 10000 ms in steps of 10 ms is 1000 tries.
    // An nginx that has exited, for instance over a bad directive, ends the wait at once.
    for (int waited = 0; !Accepts(options_.address, port); waited += 10) {
      if (waited >= kStartTimeoutMs || !http_->Running()) {
        throw std::runtime_error("nginx does not answer on " + options_.address + ":" +
                                 std::to_string(port) + "\n" + Logs());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void PatchHost::ServeHttps(const std::string& certificate, const std::string& key,
                           const std::vector<Redirect>& redirects) {
  // Without the web server http_ is null and could not be stopped below.
  if (!options_.http) throw std::logic_error("HTTPS on a patch host without its web server");
  https_certificate_ = certificate;
  https_key_ = key;
  https_redirects_ = redirects;
  // The old nginx has to be gone before the new one starts, because both listen on port 80. nginx
  // appends to its access logs, so requests from before the restart stay in them.
  http_->Stop(SIGTERM);
  http_.reset();
  StartHttp();
}

void PatchHost::StartFtp() {
  const std::string port = std::to_string(options_.ftp_port);
  // "-u" turns off Python's output buffering; otherwise the ready line could sit in a buffer until
  // AwaitReady gives up.
  std::vector<std::string> command = {"/usr/bin/python3", "-u", RAVELIN_FTP_SERVER_SCRIPT,
                                      options_.address,   port, root_};
  if (options_.ftp_refuses_rest) command.push_back("--no-rest");
  if (options_.ftp_bytes_per_second > 0) {
    command.push_back("--rate=" + std::to_string(options_.ftp_bytes_per_second));
  }
  ftp_ = std::make_unique<ServerProcess>(command, server_folder_ + "/ftp.log");
  AwaitReady(*ftp_, "ftp server ready on " + options_.address + ":" + port + "\n",
             "the FTP server");
}

void PatchHost::StartVersionServer() {
  if (version_server_ && version_server_->Running()) return;
  // Each start has a log of its own: versiond1.log, then versiond2.log after a stop and a start.
  // The count goes up before the process is waited for, so Logs() includes a start that failed.
  version_server_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{RAVELIN_VERSIOND, "--address", options_.address, root_ + "/zarnoth"},
      server_folder_ + "/versiond" + std::to_string(++version_server_starts_) + ".log");
  // The text must equal the server's own ready line, address and folder included; a change to that
  // message has to be made here too.
  AwaitReady(
      *version_server_,
      "ravelin-versiond: answering on " + options_.address + ":5121 from " + root_ + "/zarnoth\n",
      "the version server");
}

void PatchHost::StopVersionServer() {
  // The stopped process object is kept, and its Running() then tells StartVersionServer to make a
  // new one. The pointer is null when Options left the server out.
  if (version_server_) version_server_->Stop(SIGTERM);
}

void PatchHost::AwaitReady(ServerProcess& process, const std::string& ready,
                           const char* name) const {
  if (!process.WaitForOutput(ready, kStartTimeoutMs)) {
    throw std::runtime_error(std::string(name) + " did not start\n" + Logs());
  }
}

std::string PatchHost::WriteFile(std::string_view relative, std::string_view contents) const {
  std::filesystem::path path(relative);
  bool inside = !relative.empty() && path.is_relative();
  // Compares whole path parts, so "a..b.txt" is accepted, while "a/../b.txt" is refused even
  // though it would end up inside.
  for (const auto& part : path) inside = inside && part != "..";
  if (!inside) throw std::logic_error("not a path inside the patch host: " + std::string(relative));
  std::string full = root_ + "/" + std::string(relative);
  WriteWholeFile(full, contents);
  return full;
}

std::string PatchHost::HttpAccessLog() const {
  const std::string path = server_folder_ + "/nginx-access.log";
  return std::filesystem::exists(path) ? ReadWholeFile(path) : "";
}

std::string PatchHost::HttpsAccessLog() const {
  const std::string path = server_folder_ + "/nginx-https-access.log";
  return std::filesystem::exists(path) ? ReadWholeFile(path) : "";
}

namespace {

bool WaitForRequestIn(const std::function<std::string()>& log, std::string_view path) {
  // The opening quote and the space after the path make the match exact: "/a.txt" finds neither
  // "/a.txt.bak" nor "/b/a.txt". An earlier request for the same path counts as well, since the
  // whole log is searched.
  const std::string request = "\"GET " + std::string(path) + " ";
  return WaitUntil([&] { return log().find(request) != std::string::npos; },
                   std::chrono::milliseconds(kStartTimeoutMs));
}

}  // namespace

bool PatchHost::WaitForHttpRequest(std::string_view path) const {
  return WaitForRequestIn([this] { return HttpAccessLog(); }, path);
}

bool PatchHost::WaitForHttpsRequest(std::string_view path) const {
  return WaitForRequestIn([this] { return HttpsAccessLog(); }, path);
}

std::vector<PatchHost::HttpAnswer> PatchHost::HttpAnswers() const {
  std::vector<HttpAnswer> answers;
  std::string path = server_folder_ + "/nginx-answers.log";
  if (!std::filesystem::exists(path)) return answers;
  std::istringstream lines(ReadWholeFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    HttpAnswer answer;
    std::string range;
    // Reads the "answers" format of the configuration. The line /zarnoth/a.txt 206 100
    // "bytes=0-99" gives that path, status 206, 100 bytes and the range bytes=0-99.
    fields >> answer.path >> answer.status >> answer.body_bytes;
    // The rest of the line is taken whole, as a Range header may contain spaces; its quotes come
    // off next.
    std::getline(fields >> std::ws, range);
    // nginx writes an absent header as "-".
    if (range.size() >= 2) range = range.substr(1, range.size() - 2);
    answer.range = range == "-" ? "" : range;
    answers.push_back(answer);
  }
  return answers;
}

std::string PatchHost::Logs() const {
  std::string logs;
  auto add = [&](const std::string& title, const std::string& file) {
    std::string path = server_folder_ + "/" + file;
    // A server that was not started, or failed early, may have no log. Skipping it lets the start
    // methods put Logs() into their exceptions at any point.
    if (!std::filesystem::exists(path)) return;
    logs += "== " + title + " (" + path + ")\n" + ReadWholeFile(path);
  };
  add("nginx access log", "nginx-access.log");
  add("nginx HTTPS access log", "nginx-https-access.log");
  add("nginx answers", "nginx-answers.log");
  add("nginx error log", "nginx-error.log");
  add("nginx output", "nginx-output.log");
  add("FTP server", "ftp.log");
  for (int start = 1; start <= version_server_starts_; ++start) {
    add("version server", "versiond" + std::to_string(start) + ".log");
  }
  return logs;
}

}  // namespace ravelin::test_support
