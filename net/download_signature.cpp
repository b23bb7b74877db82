/*
 * Turns a finished download into an accepted or a deleted file, depending on a second, small
 * download of its signature from the same site. The transfer runs first and leaves its result, the
 * file on disk and possibly a ready message in the context; the check then fetches the signature
 * text and compares it with that message or with the file itself. Reasons travel as strings, where
 * an empty one means the signature is valid.
 */
#include "net/download_signature.h"

#include <utility>

#include "checksum/publisher_signature.h"
#include "core/event_log.h"
#include "net/ftp_transfer.h"
#include "net/http_transfer.h"
#include "net/site_url.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {
namespace {

constexpr char kSignatureSuffix[] = ".sig";

// FileSignatureRefusal for the file that a download has just put in place:
// with the message its transfer fed as the bytes arrived, when that was this
// file's, so that it is not read again; from the file otherwise.
std::string DownloadedFileRefusal(AppContext& context, const std::string& host_path,
                                  std::string_view published_name,
                                  std::string_view signature_text) {
  // The exchange empties the context's slot even when the message turns out to be another file's,
  // so a message taken here cannot answer for a later download.
  const AppContext::DownloadedFileMessage fed = std::exchange(context.downloaded_file_message, {});
  // Name and path must both match, since a signature covers the name as well as the bytes. A
  // mismatch refuses nothing by itself; it only costs reading the file again.
  if (!fed.message || fed.host_path != host_path || fed.published_name != published_name) {
    return FileSignatureRefusal(context, host_path, published_name, signature_text);
  }
  const SignatureCheck check =
      CheckFileSignatureOfMessage(*fed.message, signature_text, context.publisher_keys);
  return check == SignatureCheck::kValid ? "" : SignatureCheckReason(check);
}

}  // namespace

std::string FileSignatureRefusal(AppContext& context, const std::string& host_path,
                                 std::string_view published_name, std::string_view signature_text) {
  const SignatureCheck check =
      CheckFileSignature(host_path, published_name, signature_text, context.publisher_keys);
  if (check == SignatureCheck::kValid) return "";
  return SignatureCheckReason(check);
}

void WriteSignatureRefusal(AppContext& context, std::string_view file_name,
                           std::string_view reason) {
  WriteLog(context, "Refused " + std::string(file_name) + ": ", reason, false, kRed);
}

DownloadResult CheckDownloadSignature(AppContext& context, std::string_view site_url,
                                      std::string_view remote_file_name,
                                      std::string_view local_path, DownloadResult result) {
  if (context.publisher_keys.empty() || result != kDownloadDone) return result;
  const std::string signature_name = std::string(remote_file_name) + kSignatureSuffix;
  std::string signature_text;
  const std::string error =
      SchemeOfSite(site_url) == SiteScheme::kFtp
          ? FtpGetFileContents(context, site_url, signature_name, signature_text)
          : HttpGetFileContents(context, site_url, signature_name, signature_text);
  const std::string host_path = HostPath(local_path);
  // A failed delete reaches the debug log only; the result returned is the same either way.
  auto discard = [&] {
    SetFileAttributes(host_path, kFileAttributeNormal)
        .IgnoreError("the delete below says whether the file could go");
    if (Status deleted = DeleteFile(host_path); !deleted.ok()) {
      WriteDebugLog(context, "The refused file could not be deleted: ", deleted.message());
    }
  };
  // Cancel while the signature was on its way: the file is not taken, and
  // the download ends as an aborted one does.
  if (context.flags.AbortFlag) {
    // This comes before the look at `error`, because a fetch broken off by Cancel would otherwise
    // be told in red as a missing signature and return kDownloadRetry.
    discard();
    return kDownloadFailed;
  }
  std::string refusal;
  // An empty signature file is not an error here: it goes on to the check, which refuses it with
  // the same "no signature".
  if (!error.empty()) {
    WriteDebugLog(context, "No signature file: ", error);
    refusal = SignatureCheckReason(SignatureCheck::kNoSignature);
  } else {
    refusal = DownloadedFileRefusal(context, host_path, remote_file_name, signature_text);
  }
  if (refusal.empty()) return kDownloadDone;
  WriteSignatureRefusal(context, remote_file_name, refusal);
  discard();
  return kDownloadRetry;
}

DownloadResult SignedDownloadFromSite(AppContext& context, std::string_view site_url,
                                      std::string_view remote_file_name,
                                      std::string_view local_path,
                                      std::string_view expected_checksum) {
  // The transfer is an argument of the check, so it has ended before the check begins.
  return CheckDownloadSignature(
      context, site_url, remote_file_name, local_path,
      DownloadFromSite(context, site_url, remote_file_name, local_path, expected_checksum));
}

}  // namespace ravelin
