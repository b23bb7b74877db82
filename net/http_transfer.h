#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "net/download_steps.h"
#include "platform/internet_client.h"

namespace ravelin {

// The updater's HTTP traffic: small texts into memory, files onto disk. Both
// operations open their own client session and watch AbortFlag once per
// 4096-byte block. Worker thread only.

// The session's name, which the requests carry as their User-Agent, and the
// headers every request asks to add.
inline constexpr char kHttpAgent[] = "Veltrik Autopatch Session";
inline constexpr char kHttpExtraHeaders[] = "Accept: text/*\r\nUser-Agent: Veltrik autopatcher\r\n";

// A site URL ("http://" optional, a host, an optional path) and a file name
// as a host and a request path: the site's path, "/" after it unless it ends
// in one, and the file name. A site that SchemeOfSite finds to be HTTPS
// ("https://", a host, an optional path) is asked over HTTPS; every other
// over plain HTTP.
struct SiteRequest {
  std::string host;
  std::string request_path;
  HttpScheme scheme = HttpScheme::kHttp;
  bool operator==(const SiteRequest&) const = default;
};
SiteRequest SplitSiteUrl(std::string_view site_url, std::string_view file_name);

// Appends the whole body of the file, then "\n", to `contents`. Returns the
// error text, empty on success: "Download aborted." when AbortFlag was set,
// "Can not find patch file: <request path>" for 404, the status number for
// any other status than 200, the client layer's message (at most 254
// characters) when the host could not be reached or the body broke off.
// Writes no error line itself. A body longer than kMaxTextDownload is
// refused with an error text and nothing appended.
[[nodiscard]] std::string HttpGetFileContents(AppContext& context, std::string_view site_url,
                                              std::string_view file_name, std::string& contents);
inline constexpr size_t kMaxTextDownload = 1024 * 1024;

// Downloads `remote_file_name` from the site into `local_path` (relative to
// the game folder), with the free-space rule, the progress bar and window
// title, and the check against `expected_checksum` (an empty or malformed
// text passes). The local file is left only for the result 1.
[[nodiscard]] DownloadResult HttpDownloadFile(AppContext& context, std::string_view site_url,
                                              std::string_view remote_file_name,
                                              std::string_view local_path,
                                              std::string_view expected_checksum);

// One download from one site: FTP for a site that names "ftp://" and
// neither "http://" nor "https://", HTTPS for one that names "https://" and
// not "http://", HTTP for every other.
[[nodiscard]] DownloadResult DownloadFromSite(AppContext& context, std::string_view site_url,
                                              std::string_view remote_file_name,
                                              std::string_view local_path,
                                              std::string_view expected_checksum);

}  // namespace ravelin
