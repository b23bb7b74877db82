#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "net/download_steps.h"

namespace ravelin {

// The FTP twin of HttpDownloadFile: an anonymous, active-mode download of
// `remote_file_name` from the site ("ftp://", a host, an optional path) into
// `local_path`, with the same free-space rule, progress, checksum and
// results. The size comes from the server's listing of the file. An empty
// expected checksum skips the check. Worker thread only.
[[nodiscard]] DownloadResult FtpGetPatchFile(AppContext& context, std::string_view site_url,
                                             std::string_view remote_file_name,
                                             std::string_view local_path,
                                             std::string_view expected_checksum);

// The FTP twin of HttpGetFileContents for small texts: appends the whole
// file `file_name` of the site (anonymous, active mode) to `contents` and
// returns the error text, empty on success: "Download aborted." when
// AbortFlag was set, "Can not find patch file: <file name>" when the
// server's listing does not name it, the connection failure with the site,
// or the client layer's message. A file longer than kMaxTextDownload is
// refused with an error text and nothing appended. Writes no error line.
[[nodiscard]] std::string FtpGetFileContents(AppContext& context, std::string_view site_url,
                                             std::string_view file_name, std::string& contents);

}  // namespace ravelin
