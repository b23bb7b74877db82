#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "net/download_steps.h"

namespace ravelin {

// Downloads `remote_file_name` into `local_path` from the fastest of the
// download sites: every site is pinged once, the fastest is tried first
// whatever its delay, then the others in order of speed, skipping those that
// did not answer within the ping timeout. A site whose download may be
// retried gets one more try. True as soon as one download succeeded; false
// when none did or the user aborted. With FileSignature::kChecked, each
// download from a site is taken only with its signature from that site
// (SignedDownloadFromSite, net/download_signature.h); a refused one counts
// as a failed checksum. Worker thread only.
enum class FileSignature { kNotChecked, kChecked };
bool DownloadFromClosestSite(AppContext& context, std::string_view remote_file_name,
                             std::string_view local_path, const std::vector<std::string>& sites,
                             std::string_view expected_checksum,
                             FileSignature signature = FileSignature::kNotChecked);

// The same with the measurement and the download given: for tests, and for
// callers with sites of their own kind. `measure` returns a site's delay in
// milliseconds; `download` one attempt's result.
using SiteMeasure = std::function<int32_t(std::string_view site)>;
using SiteDownload = std::function<DownloadResult(std::string_view site)>;
bool DownloadFromClosestSite(AppContext& context, const std::vector<std::string>& sites,
                             const SiteMeasure& measure, const SiteDownload& download);

}  // namespace ravelin
