/*
 * Fetches small texts into memory and patch files onto disk over HTTP or HTTPS, and hands FTP
 * sites to FtpGetPatchFile. Both HTTP operations split the site into host and request path, send
 * one request through HttpRequest, judge its status and then read the body in blocks until an
 * empty read or an abort. HttpDownloadFile leaves the transfer to ReceiveFile, which can continue
 * a partly kept file, and then lets FinishDownload turn the error text and checksum flag into the
 * result. AbortFlag in the shared context links the steps: the free-space check can raise it, and
 * the loops watch it.
 */
#include "net/http_transfer.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "core/progress.h"
#include "net/ftp_transfer.h"
#include "net/site_url.h"
#include "platform/internet_client.h"

namespace ravelin {
namespace {

constexpr size_t kBlockSize = 4096;
// Used in place of a missing or zero Content-Length, which also keeps the percentage from dividing
// by zero. A 3000-byte text without a length would count up to 150 percent.
constexpr uint64_t kUnknownTextLength = 2000;
// The same for files. It also feeds the free-space check and the size shown in the log, so a file
// without a length is treated as 2.0 MB there.
constexpr uint64_t kUnknownFileLength = 2000000;

// The returned check holds a reference to `context`, so the context must outlive the request it is
// given to. It reads the flag anew on each call, which lets another thread stop a request that is
// under way.
StopCheck AbortCheck(AppContext& context) {
  return [&context] { return context.flags.AbortFlag.load(); };
}

// The caller picks the name shown for a 404: the text reader passes the full request path, the
// file download just the file name. Any other status becomes its bare number, such as "500".
std::string StatusText(AppContext& context, uint32_t status, std::string_view not_found_name) {
  if (status == 404)
    return LoadMessage(context, kMsgPatchFileNotFound) + ": " + std::string(not_found_name);
  return std::to_string(status);
}

std::string TooLargeText(std::string_view request_path) {
  return "The file " + std::string(request_path) + " is larger than " +
         std::to_string(kMaxTextDownload) + " bytes.";
}

}  // namespace

// The host runs up to the first slash, so a port written into the site stays in `host`. The path
// gets exactly one slash before the file name: an empty path with "a.zip" gives "/a.zip", and both
// "/zarnoth" and "/zarnoth/" give "/zarnoth/a.zip".
SiteRequest SplitSiteUrl(std::string_view site_url, std::string_view file_name) {
  const bool secure = SchemeOfSite(site_url) == SiteScheme::kHttps;
  SiteParts parts =
      SplitSite(site_url, secure ? SiteScheme::kHttps : SiteScheme::kHttp, HostEnd::kSlash);
  if (parts.path.empty() || parts.path.back() != '/') parts.path += '/';
  return SiteRequest{parts.host, parts.path + std::string(file_name),
                     secure ? HttpScheme::kHttps : HttpScheme::kHttp};
}

// The body is collected apart from `contents`, so an error return leaves the caller's text as it
// was. Errors are returned and not logged, which leaves the caller to decide how to show them.
std::string HttpGetFileContents(AppContext& context, std::string_view site_url,
                                std::string_view file_name, std::string& contents) {
  if (context.flags.AbortFlag) {
    // With `true` as the fourth argument the line shows up yellow, although kWhite is passed; the
    // tests expect that colour.
    WriteLog(context, "HttpGetFileContents user abort detected.", "", true, kWhite);
    return LoadTableMessage(context, kMsgDownloadAborted);
  }
  SiteRequest split = SplitSiteUrl(site_url, file_name);
  WriteLog(context, LoadMessage(context, kMsgConnecting) + " ", split.host, false, kWhite);
  std::unique_ptr<HttpRequest> request;
  Status made = HttpRequest::Create(split.scheme, kHttpAgent, split.host, split.request_path,
                                    AbortCheck(context), request);
  if (!made.ok()) return LayerErrorText(made.message());
  WriteLog(context, "Reading file: ", split.request_path, true, kWhite);
  // Headers the client refuses end the call as a failure with no text.
  if (!request->AddRequestHeaders(kHttpExtraHeaders).ok()) return "";
  Status sent = request->SendRequest();
  if (!sent.ok()) return LayerErrorText(sent.message());
  uint64_t length = 0;
  if (!request->QueryContentLength(length).ok() || length == 0) length = kUnknownTextLength;
  uint32_t status = 0;
  if (!request->QueryStatusCode(status).ok()) return "";
  // The status is judged before the size, so a large error page is reported by its status and not
  // as a file that is too big.
  if (status != 200) return StatusText(context, status, split.request_path);
  // Refuses by the announced length before any of the body is read. An unknown length counts as
  // 2000 here and passes, which leaves the limit to the check in the loop.
  if (length > kMaxTextDownload) return TooLargeText(split.request_path);
  WriteLog(context, LoadMessage(context, kMsgDownloading) + " ", file_name, false, kWhite);
  std::string body;
  char block[kBlockSize];
  uint32_t shown_percent = 0;
  for (;;) {
    size_t got = 0;
    Status read = request->Read(block, sizeof block, got);
    if (!read.ok()) return LayerErrorText(read.message());
    if (got == 0 || context.flags.AbortFlag) break;
    // Checked before the append, so `body` never grows past the limit even when the length was
    // missing or too small. Exactly 1048576 bytes pass; one more is refused.
    if (body.size() + got > kMaxTextDownload) return TooLargeText(split.request_path);
    body.append(block, got);
    auto percent = static_cast<uint32_t>(body.size() * 100 / length);
    // Progress is reported when the whole percentage changes, not for each block, so a long text
    // does not repeat the same value.
    if (percent != shown_percent) {
      shown_percent = percent;
      SetMainProgressPercent(context, static_cast<int32_t>(percent));
    }
  }
  contents += body;
  // The added line break keeps a text appended later from running on from this one's last line. A
  // file that ends in "\r\n" therefore ends in "\r\n\n" here.
  contents += '\n';
  return "";
}

namespace {

// Where the body of an answer to "Range: bytes=<offset>-" starts: `offset`
// for a 206 whose Content-Range is "bytes <offset>-<last>/<length>" (the
// length "*" or one past the last byte), with the whole file's length in
// `whole_length` when it names one; 0 for a 200, which brings the whole
// file; nothing for any other answer, which cannot be trusted to fit.
std::optional<uint64_t> RangeStart(const HttpRequest& request, uint32_t status, uint64_t offset,
                                   uint64_t& whole_length) {
  // A server may ignore the range, or find that the file has changed, and send everything. The 0
  // is a valid start and differs from the empty optional, which makes the caller ask again.
  if (status == 200) return 0;
  std::string range;
  if (status != 206 || !request.QueryHeader("Content-Range", range).ok()) return std::nullopt;
  unsigned long long first = 0, last = 0, length = 0;
  char end = '\0';
  // The final %c catches anything after the length. "bytes 500-999/1000" matches 3 fields, while
  // the same text with a trailing "x" matches 4 and is refused.
  int matched = std::sscanf(range.c_str(), "bytes %llu-%llu/%llu%c", &first, &last, &length, &end);
  // With an offset of 500, "bytes 500-999/1000" fits: it starts at 500 and 999 + 1 is 1000. A part
  // that stops short of the end is refused, since the file would stay incomplete.
  if (matched == 3 && first == offset && last >= first && last + 1 == length) {
    whole_length = length;
    return offset;
  }
  matched = std::sscanf(range.c_str(), "bytes %llu-%llu/*%c", &first, &last, &end);
  if (matched == 2 && first == offset && last >= first) return offset;
  return std::nullopt;
}

// HttpDownloadFile from the request to the checksum. A failure of the client
// or of the local file comes back for the caller to show as the error text;
// every other outcome lands in `error_text` and `checksum_ok`. Asks for the
// rest only when the target kept a part of the same file, and for the whole
// file again when the server's answer to that does not fit.
Status ReceiveFile(AppContext& context, std::string_view site_url, const SiteRequest& split,
                   std::string_view remote_file_name, std::string_view expected_checksum,
                   DownloadTarget& target, std::string& error_text, bool& checksum_ok) {
  PartialRecord kept;
  uint64_t offset = target.ResumableBytes(remote_file_name, expected_checksum, kept);
  std::unique_ptr<HttpRequest> request;
  uint64_t length = 0;
  uint64_t whole_length = 0;
  uint64_t resume_from = 0;
  uint32_t status = 0;
  bool has_status = false;
  // Runs at most twice. A second round happens with `offset` at 0, which sends no Range header and
  // leaves the loop whatever the status is.
  for (;;) {
    Status made = HttpRequest::Create(split.scheme, kHttpAgent, split.host, split.request_path,
                                      AbortCheck(context), request);
    if (!made.ok()) return made;
    // Headers the client refuses end the download with no text.
    if (!request->AddRequestHeaders(kHttpExtraHeaders).ok()) return Status::Ok();
    // If-Range ties the rest to the validator kept with the partial file: if the server's file no
    // longer matches it, the answer is the whole file, and old and new bytes are not mixed.
    if (offset > 0 && !request
                           ->AddRequestHeaders("Range: bytes=" + std::to_string(offset) +
                                               "-\r\nIf-Range: " + kept.validator + "\r\n")
                           .ok()) {
      return Status::Ok();
    }
    Status sent = request->SendRequest();
    if (!sent.ok()) return sent;
    has_status = request->QueryStatusCode(status).ok();
    // A 416 goes on to RangeStart, which rejects it, so the whole file is asked for. Other
    // statuses, such as 404, leave at once and become the error text below.
    if (offset == 0 || !has_status || (status != 200 && status != 206 && status != 416)) break;
    std::optional<uint64_t> start = RangeStart(*request, status, offset, whole_length);
    if (start) {
      resume_from = *start;
      break;
    }
    offset = 0;
  }
  if (!request->QueryContentLength(length).ok() || length == 0) {
    length = kUnknownFileLength;
    whole_length = 0;
  }
  // In a 206 the Content-Length covers just the rest. With 4096 of 10000 bytes kept, it is 5904,
  // and 5904 + 4096 gives the full size again.
  uint64_t expected_length = whole_length != 0 ? whole_length : length + resume_from;
  WriteLog(context, LoadMessage(context, kMsgLocatePatchFile) + " ", remote_file_name, false,
           kWhite);
  // Without a status there is nothing more to do: the result says the request
  // went wrong.
  if (!has_status) return Status::Ok();
  // A 206 counts as success only when a range was asked for and accepted; otherwise its number
  // becomes the error text.
  if (status != 200 && !(status == 206 && resume_from > 0)) {
    error_text = StatusText(context, status, remote_file_name);
    return Status::Ok();
  }
  // Checks the bytes still to come, not the whole file, and comes before Open so that a refusal
  // creates no local file. Too little space raises AbortFlag, which is why the flag is read next.
  CheckFreeSpaceForDownload(context, DownloadSizeUnits(length));
  if (context.flags.AbortFlag) return Status::Ok();
  // Stored with the partial file so that a later ResumableBytes can tell whether it belongs to the
  // same download.
  PartialRecord record{std::string(site_url), std::string(remote_file_name),
                       std::string(expected_checksum), ""};
  if (!request->QueryHeader("ETag", record.validator).ok()) {
    request->QueryHeader("Last-Modified", record.validator)
        .IgnoreError("an answer without a validator is downloaded whole next time");
  }
  // The target has written the lines of a file it cannot open.
  if (!target.Open(expected_length, record, resume_from).ok()) return Status::Ok();
  WriteLog(context, "Found patch file: ", remote_file_name, true, kWhite);
  if (resume_from > 0) LogResumedDownload(context, resume_from);
  WriteLog(context, LoadMessage(context, kMsgDownloading) + " ",
           std::string(remote_file_name) + " " +
               DownloadSizeText(context, DownloadSizeUnits(expected_length)),
           false, kWhite);
  char block[kBlockSize];
  for (;;) {
    size_t got = 0;
    Status read = request->Read(block, sizeof block, got);
    if (!read.ok()) return read;
    if (got == 0 || context.flags.AbortFlag) break;
    Status written = target.Write(block, got);
    if (!written.ok()) return written;
  }
  // With skip_empty_checksum false, an empty expected checksum still goes through the check and is
  // logged as passed.
  return EndTransfer(context, target, expected_checksum, /*skip_empty_checksum=*/false,
                     checksum_ok);
}

}  // namespace

// The target is built here and not in ReceiveFile because FinishDownload still needs it to keep or
// remove the local file. An abort seen at the start returns before the target exists, so nothing
// at `local_path` is touched.
DownloadResult HttpDownloadFile(AppContext& context, std::string_view site_url,
                                std::string_view remote_file_name, std::string_view local_path,
                                std::string_view expected_checksum) {
  if (context.flags.AbortFlag) {
    WriteLog(context, "HttpDownloadFile user abort detected.", "", true, kWhite);
    return kDownloadFailed;
  }
  std::string error_text;
  bool checksum_ok = false;
  SiteRequest split = SplitSiteUrl(site_url, remote_file_name);
  DownloadTarget target(context, std::string(local_path));
  WriteLog(context, LoadMessage(context, kMsgConnecting) + " ", split.host, false, kWhite);
  WriteLog(context, "HTTP download attempt", "", true, kWhite);
  Status failure = ReceiveFile(context, site_url, split, remote_file_name, expected_checksum,
                               target, error_text, checksum_ok);
  if (!failure.ok()) error_text = LayerErrorText(failure.message());
  return FinishDownload(context, target, error_text, checksum_ok,
                        "HttpDownloadFile detected an abort status.");
}

// Only the FTP scheme is singled out. HTTPS sites and sites without a scheme both go to
// HttpDownloadFile, where SplitSiteUrl chooses between HTTP and HTTPS.
DownloadResult DownloadFromSite(AppContext& context, std::string_view site_url,
                                std::string_view remote_file_name, std::string_view local_path,
                                std::string_view expected_checksum) {
  if (SchemeOfSite(site_url) == SiteScheme::kFtp) {
    return FtpGetPatchFile(context, site_url, remote_file_name, local_path, expected_checksum);
  }
  return HttpDownloadFile(context, site_url, remote_file_name, local_path, expected_checksum);
}

}  // namespace ravelin
