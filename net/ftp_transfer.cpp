/*
 * Fetches one patch file over FTP: it splits the site into host and path, connects, looks the file
 * up for its length, then copies it block by block into a DownloadTarget. A failed connect or
 * lookup sets an error text, the catch turns a thrown failure into one, and an abort stays in the
 * flag. Once the target exists, these paths meet in FinishDownload, which picks the result from
 * them and the checksum.
 */
#include "net/ftp_transfer.h"

#include <string>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "net/site_url.h"
#include "platform/internet_client.h"

namespace ravelin {
namespace {

constexpr size_t kBlockSize = 4096;
// Used when the listing gives 0; it drives the size text, the space rule and the percentage, not
// how much is read.
constexpr uint64_t kUnknownFileLength = 2000000;

struct FtpSite {
  std::string host;
  std::string remote_path;
};

FtpSite SplitFtpSite(std::string_view site_url, std::string_view file_name) {
  SiteParts parts = SplitSite(site_url, SiteScheme::kFtp, HostEnd::kSlashOrBackslash);
  return FtpSite{parts.host, parts.path + "/" + std::string(file_name)};
}

}  // namespace

DownloadResult FtpGetPatchFile(AppContext& context, std::string_view site_url,
                               std::string_view remote_file_name, std::string_view local_path,
                               std::string_view expected_checksum) {
  if (context.flags.AbortFlag) return kDownloadFailed;
  std::string error_text;
  bool checksum_ok = false;
  FtpSite site = SplitFtpSite(site_url, remote_file_name);
  // Declared outside the try block so that the file can still be deleted after an exception.
  DownloadTarget target(context, std::string(local_path));
  try {
    FtpSession session(site.host, [&context] { return context.flags.AbortFlag.load(); });
    WriteLog(context, LoadMessage(context, kMsgConnecting) + " ", site.host, false, kWhite);
    WriteLog(context, "FTP download attempt", "", true, kWhite);
    std::string connect_error;
    if (!session.Connect(connect_error)) {
      error_text = LoadMessage(context, kMsgFtpConnectFailed) + ": " + std::string(site_url);
    } else {
      WriteLog(context, "Established connection to FTP Server: ", site.host, true, kWhite);
      WriteLog(context, LoadMessage(context, kMsgLocatePatchFile) + " ", remote_file_name, true,
               kWhite);
      uint64_t length = 0;
      if (!session.FindFile(site.remote_path, length)) {
        error_text =
            LoadMessage(context, kMsgPatchFileNotFound) + ": " + std::string(remote_file_name);
      } else {
        WriteLog(context, "Found patch file: ", remote_file_name, true, kWhite);
        if (length == 0) length = kUnknownFileLength;
        float size = DownloadSizeUnits(length);
        WriteLog(context, LoadMessage(context, kMsgDownloading) + " ",
                 std::string(remote_file_name) + " " + DownloadSizeText(context, size), false,
                 kWhite);
        // Too little space raises AbortFlag but does not return from here: if the file opens, the
        // read loop is skipped and the aborted branch below reports it.
        CheckFreeSpaceForDownload(context, size);
        session.OpenFile(site.remote_path);
        if (target.Open(length)) {
          char block[kBlockSize];
          // Starts at a full block to enter the loop; a short one ends it. 10,000 bytes arrive as
          // 4096, 4096 and 1808, while 12,288 bytes need a fourth read that returns 0 and writes
          // nothing.
          size_t got = kBlockSize;
          while (got == kBlockSize && !context.flags.AbortFlag) {
            got = session.Read(block, sizeof block);
            if (got > 0) target.Write(block, got);
          }
          target.Close();
          if (context.flags.AbortFlag) {
            WriteLogMessage(context, kMsgDownloadAborted, "", false, kRed);
          } else {
            WriteLog(context, LoadMessage(context, kMsgDoneDownloading) + " ", "", false, kWhite);
            if (expected_checksum.empty()) {
              WriteLog(context, "Skipping checksum.", "", true, kWhite);
              checksum_ok = true;
            } else {
              checksum_ok = target.Verify(expected_checksum);
            }
          }
        }
      }
    }
  } catch (const InternetError& failure) {
    error_text = LayerErrorText(failure.what());
  }
  // The aborted branch has already written its own red line, so no abort line is passed.
  return FinishDownload(context, target, error_text, checksum_ok, "");
}

}  // namespace ravelin
