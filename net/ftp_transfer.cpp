/*
 * Fetches files from an FTP site in two ways: patch files go through a DownloadTarget to disk,
 * small texts into a string. Both split the site address, connect, look the file up, open it and
 * read blocks until one comes back short or AbortFlag is set. ReceiveFile reports its outcome
 * through a status, an error text and `checksum_ok`, which FtpGetPatchFile hands to FinishDownload
 * to settle the result.
 */
#include "net/ftp_transfer.h"

#include <memory>
#include <optional>
#include <string>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "net/http_transfer.h"
#include "net/site_url.h"
#include "platform/internet_client.h"

namespace ravelin {
namespace {

constexpr size_t kBlockSize = 4096;
// Stands in for a listed size of 0 in the size text, the free-space rule and the percentage. It
// makes 1.95 units, shown as 2.0; the transfer still runs to the real end of the file.
constexpr uint64_t kUnknownFileLength = 2000000;

struct FtpSite {
  std::string host;
  std::string remote_path;
};

// The name is joined with a slash: the path "/patches" and "a.pak" give "/patches/a.pak", an empty
// path gives "/a.pak".
FtpSite SplitFtpSite(std::string_view site_url, std::string_view file_name) {
  SiteParts parts = SplitSite(site_url, SiteScheme::kFtp, HostEnd::kSlashOrBackslash);
  return FtpSite{parts.host, parts.path + "/" + std::string(file_name)};
}

// FtpGetPatchFile from the connection to the checksum, on a session made
// for the site's host. A failure of the client or of the local file comes
// back for the caller to show as the error text; every other outcome lands in
// `error_text` and `checksum_ok`.
Status ReceiveFile(AppContext& context, std::string_view site_url, const FtpSite& site,
                   std::string_view remote_file_name, std::string_view expected_checksum,
                   DownloadTarget& target, std::string& error_text, bool& checksum_ok) {
  std::unique_ptr<FtpSession> session;
  Status made = FtpSession::Create(
      site.host, [&context] { return context.flags.AbortFlag.load(); }, session);
  if (!made.ok()) return made;
  WriteLog(context, LoadMessage(context, kMsgConnecting) + " ", site.host, false, kWhite);
  WriteLog(context, "FTP download attempt", "", true, kWhite);
  // Whatever kept the session from starting, the user is told that there is
  // no connection to the site.
  if (!session->Connect().ok()) {
    error_text = LoadMessage(context, kMsgFtpConnectFailed) + ": " + std::string(site_url);
    return Status::Ok();
  }
  WriteLog(context, "Established connection to FTP Server: ", site.host, true, kWhite);
  WriteLog(context, LoadMessage(context, kMsgLocatePatchFile) + " ", remote_file_name, true,
           kWhite);
  std::optional<uint64_t> found;
  Status searched = session->FindFile(site.remote_path, found);
  if (!searched.ok()) return searched;
  if (!found) {
    error_text = LoadMessage(context, kMsgPatchFileNotFound) + ": " + std::string(remote_file_name);
    return Status::Ok();
  }
  WriteLog(context, "Found patch file: ", remote_file_name, true, kWhite);
  uint64_t length = *found == 0 ? kUnknownFileLength : *found;
  float size = DownloadSizeUnits(length);
  WriteLog(context, LoadMessage(context, kMsgDownloading) + " ",
           std::string(remote_file_name) + " " + DownloadSizeText(context, size), false, kWhite);
  // The listed size is the FTP server's only sign that its copy is the one
  // a kept part came from.
  PartialRecord record{std::string(site_url), std::string(remote_file_name),
                       std::string(expected_checksum), *found == 0 ? "" : std::to_string(*found)};
  PartialRecord kept;
  uint64_t offset = target.ResumableBytes(remote_file_name, expected_checksum, kept);
  // A partial counts only if its recorded size equals the one listed now and bytes are still to
  // come. With 5,000,000 listed and recorded, a partial of 1,200,000 goes on from there, while one
  // of 5,000,000 starts again at 0. A listed 0 gives an empty validator, which ResumableBytes
  // refuses.
  if (kept.validator != record.validator || offset >= length) offset = 0;
  // Only the bytes still to come count. Too little space raises AbortFlag, which the loop below
  // tests before its first read.
  CheckFreeSpaceForDownload(context, DownloadSizeUnits(length - offset));
  // The remote file is opened before the local one, so a refusal leaves the partial and its record
  // unchanged. Both opens need the same offset, or the new bytes would be joined at the wrong
  // place.
  Status opened = session->OpenFile(site.remote_path, offset);
  if (!opened.ok()) return opened;
  // The target has written the lines of a file it cannot open.
  if (!target.Open(length, record, offset).ok()) return Status::Ok();
  if (offset > 0) LogResumedDownload(context, offset);
  char block[kBlockSize];
  // Starting at the block size lets the loop begin; a short block ends it. 10,000 bytes arrive as
  // 4096, 4096 and 1808, while 8192 bytes need a third read that gives 0, hence the test before
  // Write.
  size_t got = kBlockSize;
  while (got == kBlockSize && !context.flags.AbortFlag) {
    Status read = session->Read(block, sizeof block, got);
    if (!read.ok()) return read;
    if (got > 0) {
      Status written = target.Write(block, got);
      if (!written.ok()) return written;
    }
  }
  return EndTransfer(context, target, expected_checksum, /*skip_empty_checksum=*/true, checksum_ok);
}

std::string TooLargeText(std::string_view remote_path) {
  return "The file " + std::string(remote_path) + " is larger than " +
         std::to_string(kMaxTextDownload) + " bytes.";
}

}  // namespace

std::string FtpGetFileContents(AppContext& context, std::string_view site_url,
                               std::string_view file_name, std::string& contents) {
  if (context.flags.AbortFlag) return LoadTableMessage(context, kMsgDownloadAborted);
  FtpSite site = SplitFtpSite(site_url, file_name);
  std::unique_ptr<FtpSession> session;
  Status made = FtpSession::Create(
      site.host, [&context] { return context.flags.AbortFlag.load(); }, session);
  if (!made.ok()) return LayerErrorText(made.message());
  if (!session->Connect().ok()) {
    return LoadMessage(context, kMsgFtpConnectFailed) + ": " + std::string(site_url);
  }
  WriteLog(context, "Reading file: ", site.remote_path, true, kWhite);
  std::optional<uint64_t> found;
  Status searched = session->FindFile(site.remote_path, found);
  if (!searched.ok()) return LayerErrorText(searched.message());
  if (!found) return LoadMessage(context, kMsgPatchFileNotFound) + ": " + std::string(file_name);
  if (*found > kMaxTextDownload) return TooLargeText(site.remote_path);
  Status opened = session->OpenFile(site.remote_path);
  if (!opened.ok()) return LayerErrorText(opened.message());
  std::string body;
  char block[kBlockSize];
  size_t got = kBlockSize;
  while (got == kBlockSize && !context.flags.AbortFlag) {
    Status read = session->Read(block, sizeof block, got);
    if (!read.ok()) return LayerErrorText(read.message());
    // The server may send more than it listed, so the limit is tested again before each append.
    if (body.size() + got > kMaxTextDownload) return TooLargeText(site.remote_path);
    body.append(block, got);
  }
  // An abort also ends the loop and may leave `body` cut short, so `contents` gets it only after
  // this test.
  if (context.flags.AbortFlag) return LoadTableMessage(context, kMsgDownloadAborted);
  contents += body;
  return "";
}

DownloadResult FtpGetPatchFile(AppContext& context, std::string_view site_url,
                               std::string_view remote_file_name, std::string_view local_path,
                               std::string_view expected_checksum) {
  // Returning before the target exists leaves an earlier local copy in place, which FinishDownload
  // would delete.
  if (context.flags.AbortFlag) return kDownloadFailed;
  std::string error_text;
  bool checksum_ok = false;
  FtpSite site = SplitFtpSite(site_url, remote_file_name);
  DownloadTarget target(context, std::string(local_path));
  Status failure = ReceiveFile(context, site_url, site, remote_file_name, expected_checksum, target,
                               error_text, checksum_ok);
  if (!failure.ok()) error_text = LayerErrorText(failure.message());
  return FinishDownload(context, target, error_text, checksum_ok, "");
}

}  // namespace ravelin
