/*
 * Fetches files over HTTP in two ways that share the same opening steps: split the site into host
 * and path, open a request that polls AbortFlag, send it, then read length and status.
 * HttpGetFileContents gathers a small text in memory and hands back an error text, while
 * HttpDownloadFile passes blocks to a DownloadTarget and lets FinishDownload turn the outcome into
 * a result. DownloadFromSite chooses between this HTTP path and the FTP one by the site's scheme.
 */
#include "net/http_transfer.h"

#include <vector>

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
// These stand in for the length when the server gives none or zero, so percentages measured
// against them can pass 100: a text of 3000 bytes ends at 150.
constexpr uint64_t kUnknownTextLength = 2000;
constexpr uint64_t kUnknownFileLength = 2000000;

// The returned check holds a reference to the context, so the context must outlive each request
// that was given the check.
StopCheck AbortCheck(AppContext& context) {
  return [&context] { return context.flags.AbortFlag.load(); };
}

// Only 404 gets a readable message with a name in it; another status is returned as bare digits,
// such as "500". The text reader passes the full request path as the name, the file download just
// the file name.
std::string StatusText(AppContext& context, uint32_t status, std::string_view not_found_name) {
  if (status == 404)
    return LoadMessage(context, kMsgPatchFileNotFound) + ": " + std::string(not_found_name);
  return std::to_string(status);
}

}  // namespace

SiteRequest SplitSiteUrl(std::string_view site_url, std::string_view file_name) {
  SiteParts parts = SplitSite(site_url, SiteScheme::kHttp, HostEnd::kSlash);
  // The empty test comes first because back() on an empty string is undefined. A site without a
  // path gets "/", and "/a/b" becomes "/a/b/" before the name is added.
  if (parts.path.empty() || parts.path.back() != '/') parts.path += '/';
  return SiteRequest{parts.host, parts.path + std::string(file_name)};
}

std::string HttpGetFileContents(AppContext& context, std::string_view site_url,
                                std::string_view file_name, std::string& contents) {
  if (context.flags.AbortFlag) {
    WriteLog(context, "HttpGetFileContents user abort detected.", "", true, kWhite);
    return LoadTableMessage(context, kMsgDownloadAborted);
  }
  std::string error_text;
  SiteRequest split = SplitSiteUrl(site_url, file_name);
  WriteLog(context, LoadMessage(context, kMsgConnecting) + " ", split.host, false, kWhite);
  try {
    HttpRequest request(kHttpAgent, split.host, split.request_path, AbortCheck(context));
    WriteLog(context, "Reading file: ", split.request_path, true, kWhite);
    if (!request.AddRequestHeaders(kHttpExtraHeaders) || !request.SendRequest()) return "";
    uint64_t length = 0;
    // The length divides the percentage below, so a zero must not get through.
    if (!request.QueryContentLength(length) || length == 0) length = kUnknownTextLength;
    uint32_t status = 0;
    if (!request.QueryStatusCode(status)) return "";
    if (status != 200) return StatusText(context, status, split.request_path);
    // An announced length over the limit is refused before any of the body is read.
    if (length > kMaxTextDownload) {
      return "The file " + split.request_path + " is larger than " +
             std::to_string(kMaxTextDownload) + " bytes.";
    }
    WriteLog(context, LoadMessage(context, kMsgDownloading) + " ", file_name, false, kWhite);
    // The body is gathered apart from the caller's string, so a refusal or an InternetError
    // halfway leaves `contents` as it was.
    std::string body;
    char block[kBlockSize];
    uint32_t shown_percent = 0;
    for (;;) {
      size_t got = request.Read(block, sizeof block);
      if (got == 0 || context.flags.AbortFlag) break;
      // The announced length may be missing or too low, so the bytes that really arrive are
      // counted too, before they are appended.
      if (body.size() + got > kMaxTextDownload) {
        return "The file " + split.request_path + " is larger than " +
               std::to_string(kMaxTextDownload) + " bytes.";
      }
      body.append(block, got);
      auto percent = static_cast<uint32_t>(body.size() * 100 / length);
      // The bar is touched only when the whole percentage changes. With a length of 6000, a first
      // block of 4096 bytes shows 68 and the rest shows 100.
      if (percent != shown_percent) {
        shown_percent = percent;
        SetMainProgressPercent(context, static_cast<int32_t>(percent));
      }
    }
    contents += body;
    contents += '\n';
  } catch (const InternetError& failure) {
    error_text = LayerErrorText(failure.what());
  }
  return error_text;
}

DownloadResult HttpDownloadFile(AppContext& context, std::string_view site_url,
                                std::string_view remote_file_name, std::string_view local_path,
                                std::string_view expected_checksum) {
  if (context.flags.AbortFlag) {
    WriteLog(context, "HttpDownloadFile user abort detected.", "", true, kWhite);
    return kDownloadFailed;
  }
  std::string error_text;
  // Stays false unless Verify accepts the finished file, so an early exit from the steps below
  // can't count as a verified download.
  bool checksum_ok = false;
  SiteRequest split = SplitSiteUrl(site_url, remote_file_name);
  DownloadTarget target(context, std::string(local_path));
  WriteLog(context, LoadMessage(context, kMsgConnecting) + " ", split.host, false, kWhite);
  WriteLog(context, "HTTP download attempt", "", true, kWhite);
  try {
    HttpRequest request(kHttpAgent, split.host, split.request_path, AbortCheck(context));
    if (request.AddRequestHeaders(kHttpExtraHeaders) && request.SendRequest()) {
      uint64_t length = 0;
      if (!request.QueryContentLength(length) || length == 0) length = kUnknownFileLength;
      WriteLog(context, LoadMessage(context, kMsgLocatePatchFile) + " ", remote_file_name, false,
               kWhite);
      uint32_t status = 0;
      if (!request.QueryStatusCode(status)) {
        // Nothing more to do: the result says the request went wrong.
      } else if (status != 200) {
        error_text = StatusText(context, status, remote_file_name);
      } else {
        float size = DownloadSizeUnits(length);
        CheckFreeSpaceForDownload(context, size);
        // CheckFreeSpaceForDownload reports a lack of space by raising AbortFlag, so the flag has
        // to be read after that call and before the local file is opened.
        if (!context.flags.AbortFlag && target.Open(length)) {
          WriteLog(context, "Found patch file: ", remote_file_name, true, kWhite);
          WriteLog(context, LoadMessage(context, kMsgDownloading) + " ",
                   std::string(remote_file_name) + " " + DownloadSizeText(context, size), false,
                   kWhite);
          char block[kBlockSize];
          // The flag is tested after each read and before the write, so a block that arrives once
          // the flag is up is dropped.
          for (size_t got = request.Read(block, sizeof block); got > 0 && !context.flags.AbortFlag;
               got = request.Read(block, sizeof block)) {
            target.Write(block, got);
          }
          target.Close();
          if (context.flags.AbortFlag) {
            WriteLogMessage(context, kMsgDownloadAborted, "", false, kRed);
          } else {
            WriteLog(context, LoadMessage(context, kMsgDoneDownloading) + " ", "", false, kWhite);
            checksum_ok = target.Verify(expected_checksum);
          }
        }
      }
    }
  } catch (const InternetError& failure) {
    error_text = LayerErrorText(failure.what());
  }
  // Refused statuses, failed opens, aborts and caught errors all meet here. An empty error text
  // with checksum_ok false covers both a failed open and a checksum mismatch.
  return FinishDownload(context, target, error_text, checksum_ok,
                        "HttpDownloadFile detected an abort status.");
}

DownloadResult DownloadFromSite(AppContext& context, std::string_view site_url,
                                std::string_view remote_file_name, std::string_view local_path,
                                std::string_view expected_checksum) {
  // Both branches take the same arguments and give the same kind of result, so a caller needn't
  // know which protocol was used.
  if (SchemeOfSite(site_url) == SiteScheme::kFtp) {
    return FtpGetPatchFile(context, site_url, remote_file_name, local_path, expected_checksum);
  }
  return HttpDownloadFile(context, site_url, remote_file_name, local_path, expected_checksum);
}

}  // namespace ravelin
