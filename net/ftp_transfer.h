#pragma once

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

}  // namespace ravelin
