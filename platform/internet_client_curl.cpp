#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/ftp_listing.h"
#include "platform/internet_client.h"

namespace ravelin {
namespace {

// How long a connection may take to open, and how long a transfer may go
// without a single byte before it counts as broken.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;
// How often a wait for the network looks at the stop check.
constexpr int kStopCheckMilliseconds = 100;
// The protocols' own ports, the only ones the clients connect to.
constexpr long kHttpPort = 80;
constexpr long kHttpsPort = 443;
constexpr long kFtpPort = 21;
// curl's own receive buffer: large reads keep a fast download cheap.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr size_t kLongestListing = 1024 * 1024;
// How much of the body may wait for the caller before curl is asked to hold
// back.
constexpr size_t kMostPendingBytes = 1024 * 1024;

void StartCurl() {
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Turns a path into URL form: every byte outside the unreserved set but "/"
// is percent-encoded, so that a name with spaces or "#" reaches the server
// as it is.
std::string EscapePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

// The category of a transfer that curl ended with `code`; the one place
// where curl's results become the client's.
StatusCode StatusCodeOfCurlResult(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return StatusCode::kNotFound;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return StatusCode::kAccessDenied;
    case CURLE_OPERATION_TIMEDOUT:
      return StatusCode::kTimedOut;
    default:
      return StatusCode::kOther;
  }
}

}  // namespace

// One curl easy handle driven through a multi handle, so that the body can
// be pulled in the caller's block size instead of pushed through a callback.
// The easy handle keeps its connection between transfers (an FTP session).
class CurlTransfer {
 public:
  // Makes a transfer into `transfer`; `host` is the server as the caller
  // named it, for error texts.
  static Status Create(std::string_view host, StopCheck stop,
                       std::unique_ptr<CurlTransfer>& transfer) {
    StartCurl();
    auto made = std::unique_ptr<CurlTransfer>(new CurlTransfer(host, std::move(stop)));
    if (made->easy_ == nullptr || made->multi_ == nullptr) {
      return Status::Error(StatusCode::kOther, "Out of memory.");
    }
    transfer = std::move(made);
    return Status::Ok();
  }

  ~CurlTransfer() {
    Finish();
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(easy_);
  }

  CURL* easy() { return easy_; }

  // Sets the options every transfer shares, then those of the caller. The
  // connection goes to `port` whatever port the URL's host text names; a
  // redirection keeps the port of its own address.
  void Prepare(const std::string& url, long port) {
    Finish();
    pending_.clear();
    pending_offset_ = 0;
    head_complete_ = false;
    paused_ = false;
    done_ = false;
    result_ = CURLE_OK;
    error_buffer_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // The path is escaped, so only the host text can make the address one
    // that curl refuses.
    CURLU* parsed = curl_url();
    bad_host_ =
        parsed == nullptr || curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK;
    curl_url_cleanup(parsed);
    curl_easy_setopt(easy_, CURLOPT_PORT, port);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(easy_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
  }

  // Makes TLS take the server only with a certificate that is valid, names
  // the host and comes from a trusted authority: the system's store, or the
  // tests' file in its place.
  void VerifyServer() {
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string test_authorities(EnvironmentValue("RAVELIN_TEST_CA_FILE"));
    if (!test_authorities.empty()) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, test_authorities.c_str());
      curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    }
  }

  // Starts the transfer and waits until the answer's head is in, the body
  // has begun or the transfer has ended. Fails only when curl itself does;
  // the transfer's own result is result().
  Status Start() {
    curl_multi_add_handle(multi_, easy_);
    added_ = true;
    while (!head_complete_ && pending_.empty() && !done_) {
      Status driven = Drive();
      if (!driven.ok()) return driven;
    }
    return Status::Ok();
  }

  // Waits until the transfer ends, keeping no body. Fails like Start.
  Status RunToEnd() {
    Status started = Start();
    if (!started.ok()) return started;
    while (!done_) {
      if (Drain()) continue;
      Status driven = Drive();
      if (!driven.ok()) return driven;
    }
    return Status::Ok();
  }

  Status Read(char* buffer, size_t size, size_t& got) {
    got = 0;
    size_t copied = 0;
    while (copied < size) {
      if (pending_offset_ == pending_.size()) {
        if (Drain()) continue;
        if (done_) break;
        if (stop_ && stop_()) break;
        Status driven = Drive();
        if (!driven.ok()) return driven;
        continue;
      }
      size_t taken = std::min(size - copied, pending_.size() - pending_offset_);
      std::memcpy(buffer + copied, pending_.data() + pending_offset_, taken);
      pending_offset_ += taken;
      copied += taken;
    }
    got = copied;
    if (copied == 0 && done_ && result_ != CURLE_OK) return Failure();
    return Status::Ok();
  }

  bool done() const { return done_; }
  CURLcode result() const { return result_; }
  bool head_complete() const { return head_complete_; }

  // The ended transfer's failure, with the text to show the user.
  Status Failure() const {
    if (bad_host_ && result_ == CURLE_URL_MALFORMAT) {
      return Status::Error(StatusCode::kNotFound, "Not a server name: " + host_);
    }
    std::string text = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(result_);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Status::Error(StatusCodeOfCurlResult(result_), std::move(text));
  }

  // The request headers, owned here so that they live as long as the
  // transfer.
  void SetHeaders(const std::vector<std::string>& lines) {
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    headers_ = nullptr;
    for (const std::string& line : lines) headers_ = curl_slist_append(headers_, line.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }

  // Ends the transfer; the connection stays with the easy handle.
  void Finish() {
    if (added_) {
      curl_multi_remove_handle(multi_, easy_);
      added_ = false;
    }
  }

 private:
  CurlTransfer(std::string_view host, StopCheck stop)
      : host_(host), stop_(std::move(stop)), easy_(curl_easy_init()), multi_(curl_multi_init()) {
    error_buffer_[0] = '\0';
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    // A fast server can deliver far more than the caller reads at a time;
    // curl holds the rest until the caller has taken what is waiting.
    if (transfer->pending_.size() - transfer->pending_offset_ >= kMostPendingBytes) {
      transfer->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer->pending_.append(data, size * count);
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      transfer->redirected_ = false;
    } else if (EqualsIgnoringAsciiCase(line.substr(0, 9), "location:")) {
      transfer->redirected_ = true;
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &status);
      // An interim answer ("100 Continue") and a redirection that is
      // followed are heads of answers still to come.
      bool followed = status >= 300 && status < 400 && transfer->redirected_;
      if (status >= 200 && !followed) transfer->head_complete_ = true;
    }
    return size * count;
  }

  // Forgets the body taken so far. When curl was holding back, lets it go on
  // and says true: it may have delivered more at once.
  bool Drain() {
    pending_.clear();
    pending_offset_ = 0;
    if (!paused_) return false;
    paused_ = false;
    curl_easy_pause(easy_, CURLPAUSE_CONT);
    return true;
  }

  // Lets curl move the transfer on, waiting at most one stop-check interval
  // for the network. Fails only when curl itself does.
  Status Drive() {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code != CURLM_OK) return Status::Error(StatusCode::kOther, curl_multi_strerror(code));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if (done_ || !pending_.empty()) return Status::Ok();
    // A poll that fails has waited for nothing; the next perform says
    // whether curl can go on.
    curl_multi_poll(multi_, nullptr, 0, kStopCheckMilliseconds, nullptr);
    return Status::Ok();
  }

  std::string host_;
  StopCheck stop_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  bool bad_host_ = false;
  bool head_complete_ = false;
  bool redirected_ = false;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string pending_;
  size_t pending_offset_ = 0;
  char error_buffer_[CURL_ERROR_SIZE];
};

Status HttpRequest::Create(HttpScheme scheme, std::string_view agent, std::string_view host,
                           std::string_view path, StopCheck stop,
                           std::unique_ptr<HttpRequest>& request) {
  std::unique_ptr<CurlTransfer> transfer;
  Status made = CurlTransfer::Create(host, std::move(stop), transfer);
  if (!made.ok()) return made;
  request.reset(new HttpRequest(std::move(transfer), scheme, agent, host, path));
  return Status::Ok();
}

Status HttpRequest::Create(std::string_view agent, std::string_view host, std::string_view path,
                           StopCheck stop, std::unique_ptr<HttpRequest>& request) {
  return Create(HttpScheme::kHttp, agent, host, path, std::move(stop), request);
}

HttpRequest::HttpRequest(std::unique_ptr<CurlTransfer> transfer, HttpScheme scheme,
                         std::string_view agent, std::string_view host, std::string_view path)
    : transfer_(std::move(transfer)), scheme_(scheme), host_(host), path_(path) {
  header_lines_ = "User-Agent: " + std::string(agent) + "\r\n";
}

HttpRequest::~HttpRequest() = default;

Status HttpRequest::AddRequestHeaders(std::string_view headers) {
  while (!headers.empty()) {
    size_t end = headers.find("\r\n");
    std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
      return Status::Error(StatusCode::kCorrupt,
                           "A header line without a name: " + std::string(line));
    }
    std::string_view name = line.substr(0, colon + 1);
    bool present = false;
    for (size_t start = 0; start < header_lines_.size();) {
      size_t next = header_lines_.find("\r\n", start);
      std::string_view existing = std::string_view(header_lines_).substr(start, next - start);
      if (EqualsIgnoringAsciiCase(existing.substr(0, name.size()), name)) present = true;
      start = next + 2;
    }
    if (!present) header_lines_ += std::string(line) + "\r\n";
  }
  return Status::Ok();
}

Status HttpRequest::SendRequest() {
  std::vector<std::string> lines;
  for (size_t start = 0; start < header_lines_.size();) {
    size_t next = header_lines_.find("\r\n", start);
    lines.push_back(header_lines_.substr(start, next - start));
    start = next + 2;
  }
  // The answer must come from the server itself, never from a cache on the way.
  lines.push_back("Cache-Control: no-cache");
  lines.push_back("Pragma: no-cache");
  const bool secure = scheme_ == HttpScheme::kHttps;
  transfer_->Prepare((secure ? "https://" : "http://") + host_ + EscapePath(path_),
                     secure ? kHttpsPort : kHttpPort);
  CURL* easy = transfer_->easy();
  if (secure) transfer_->VerifyServer();
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Mirrors may send the request on elsewhere; only to an address of the
  // same scheme, so that what was asked for over TLS never comes without it.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http");
  transfer_->SetHeaders(lines);
  Status started = transfer_->Start();
  if (!started.ok()) return started;
  if (!transfer_->head_complete() && transfer_->done() && transfer_->result() != CURLE_OK) {
    // curl has taken the redirection's address as the transfer's own when it
    // refuses its scheme.
    char* location = nullptr;
    long redirections = 0;
    if (secure && transfer_->result() == CURLE_UNSUPPORTED_PROTOCOL &&
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirections) == CURLE_OK &&
        redirections > 0 &&
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &location) == CURLE_OK &&
        location != nullptr) {
      return Status::Error(StatusCode::kOther,
                           "Refused to follow a redirection from HTTPS to " + std::string(location));
    }
    return transfer_->Failure();
  }
  sent_ = true;
  return Status::Ok();
}

Status HttpRequest::QueryStatusCode(uint32_t& status) const {
  long code = 0;
  if (!sent_ || curl_easy_getinfo(transfer_->easy(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
      code == 0) {
    return Status::Error(StatusCode::kNotFound, "No status in the answer.");
  }
  status = static_cast<uint32_t>(code);
  return Status::Ok();
}

Status HttpRequest::QueryContentLength(uint64_t& length) const {
  curl_off_t announced = -1;
  if (!sent_ ||
      curl_easy_getinfo(transfer_->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) !=
          CURLE_OK ||
      announced < 0) {
    return Status::Error(StatusCode::kNotFound, "No length in the answer.");
  }
  length = static_cast<uint64_t>(announced);
  return Status::Ok();
}

Status HttpRequest::QueryHeader(std::string_view name, std::string& value) const {
  curl_header* header = nullptr;
  std::string wanted(name);
  if (!sent_ || curl_easy_header(transfer_->easy(), wanted.c_str(), 0, CURLH_HEADER, -1, &header) !=
                    CURLHE_OK) {
    return Status::Error(StatusCode::kNotFound, "No " + wanted + " in the answer.");
  }
  std::string_view text = header->value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  value = std::string(text);
  return Status::Ok();
}

Status HttpRequest::Read(char* buffer, size_t size, size_t& got) {
  return transfer_->Read(buffer, size, got);
}

Status FtpSession::Create(std::string_view host, StopCheck stop,
                          std::unique_ptr<FtpSession>& session) {
  std::unique_ptr<CurlTransfer> transfer;
  Status made = CurlTransfer::Create(host, std::move(stop), transfer);
  if (!made.ok()) return made;
  session.reset(new FtpSession(std::move(transfer), host));
  return Status::Ok();
}

FtpSession::FtpSession(std::unique_ptr<CurlTransfer> transfer, std::string_view host)
    : transfer_(std::move(transfer)), host_(host) {}

FtpSession::~FtpSession() = default;

std::string FtpSession::Url(std::string_view remote_path) const {
  // The path goes to the server as one piece ("RETR /pub/a.zip"), exactly
  // as the caller built it, doubled slashes included; "%2F" is its leading
  // slash, which makes it absolute.
  if (remote_path.starts_with("/")) remote_path.remove_prefix(1);
  return "ftp://" + host_ + "/%2F" + EscapePath(remote_path);
}

namespace {

void SetFtpOptions(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
  curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(easy, CURLOPT_FTP_USE_EPRT, 0L);
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
}

}  // namespace

Status FtpSession::Connect() {
  transfer_->Prepare("ftp://" + host_ + "/", kFtpPort);
  SetFtpOptions(transfer_->easy());
  curl_easy_setopt(transfer_->easy(), CURLOPT_NOBODY, 1L);
  Status ran = transfer_->RunToEnd();
  transfer_->Finish();
  curl_easy_setopt(transfer_->easy(), CURLOPT_NOBODY, 0L);
  if (!ran.ok()) return ran;
  if (transfer_->result() != CURLE_OK) return transfer_->Failure();
  return Status::Ok();
}

Status FtpSession::FindFile(std::string_view remote_path, std::optional<uint64_t>& size) {
  size.reset();
  std::string_view name = remote_path.substr(remote_path.find_last_of('/') + 1);
  if (name.empty()) return Status::Ok();
  transfer_->Prepare("ftp://" + host_ + "/", kFtpPort);
  SetFtpOptions(transfer_->easy());
  std::string command = "LIST " + std::string(remote_path);
  curl_easy_setopt(transfer_->easy(), CURLOPT_CUSTOMREQUEST, command.c_str());
  std::string listing;
  Status read = transfer_->Start();
  char block[4096];
  while (read.ok()) {
    size_t got = 0;
    read = transfer_->Read(block, sizeof block, got);
    if (!read.ok() || got == 0) break;
    listing.append(block, got);
    // The listing of one file is one line; a path that names a huge folder
    // is read no further than this.
    if (listing.size() > kLongestListing) break;
  }
  CURLcode code = transfer_->result();
  transfer_->Finish();
  curl_easy_setopt(transfer_->easy(), CURLOPT_CUSTOMREQUEST, nullptr);
  if (!read.ok()) {
    // The server refuses to list a path it does not have.
    if (code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE ||
        code == CURLE_QUOTE_ERROR) {
      return Status::Ok();
    }
    return read;
  }
  uint64_t found_size = 0;
  if (FindFileInListing(listing, name, found_size)) size = found_size;
  return Status::Ok();
}

Status FtpSession::OpenFile(std::string_view remote_path) {
  uint64_t offset = 0;
  return OpenFile(remote_path, offset);
}

Status FtpSession::OpenFile(std::string_view remote_path, uint64_t& offset) {
  transfer_->Prepare(Url(remote_path), kFtpPort);
  SetFtpOptions(transfer_->easy());
  curl_easy_setopt(transfer_->easy(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  Status started = transfer_->Start();
  if (!started.ok()) return started;
  if (transfer_->done() && transfer_->result() != CURLE_OK) {
    CURLcode code = transfer_->result();
    if (offset > 0 && (code == CURLE_FTP_COULDNT_USE_REST || code == CURLE_BAD_DOWNLOAD_RESUME)) {
      offset = 0;
      return OpenFile(remote_path, offset);
    }
    return transfer_->Failure();
  }
  return Status::Ok();
}

Status FtpSession::Read(char* buffer, size_t size, size_t& got) {
  return transfer_->Read(buffer, size, got);
}

}  // namespace ravelin
