#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "net/download_steps.h"

namespace ravelin {

// The publisher's signatures of downloaded files. Beside each file that
// brings code or game data (a game patch archive, the updater's pieces, an
// optional content archive, a talk table archive) the patch host serves
// "<name>.sig", the signature of the file's bytes under its name as
// published. An updater with the publisher's keys (context.publisher_keys)
// takes such a file only with a valid signature; one without keys fetches
// and checks nothing. Worker thread only.

// The reason a file fails its signature, empty when it has a valid one:
// `signature_text` (the ".sig" file's contents; empty when there was none)
// checked against the file at `host_path` under the lower-cased
// `published_name` with the context's keys.
std::string FileSignatureRefusal(AppContext& context, const std::string& host_path,
                                 std::string_view published_name, std::string_view signature_text);

// The red line that refuses `file_name` for `reason`:
// "Refused <file name>: <reason>".
void WriteSignatureRefusal(AppContext& context, std::string_view file_name,
                           std::string_view reason);

// What a download's caller does once the transfer reported `result`: with
// keys and a done download, fetches "<remote_file_name>.sig" from the same
// site (over FTP for an FTP site, as DownloadFromSite chooses, over HTTP
// otherwise) and checks the file at `local_path` (relative to the game
// folder) under its remote name. A missing or failing signature is told in
// red, the file is deleted and the result is kDownloadRetry, as for a
// failed checksum. When AbortFlag is set once the signature was fetched,
// the file is deleted and the result is kDownloadFailed, as for an aborted
// download. Any other case returns `result` as it is.
[[nodiscard]] DownloadResult CheckDownloadSignature(AppContext& context, std::string_view site_url,
                                                    std::string_view remote_file_name,
                                                    std::string_view local_path,
                                                    DownloadResult result);

// DownloadFromSite, then CheckDownloadSignature.
[[nodiscard]] DownloadResult SignedDownloadFromSite(AppContext& context, std::string_view site_url,
                                                    std::string_view remote_file_name,
                                                    std::string_view local_path,
                                                    std::string_view expected_checksum);

}  // namespace ravelin
