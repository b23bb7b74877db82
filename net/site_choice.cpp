/*
 * Orders download sites by measured delay and tries them in turn until a download succeeds, the
 * abort flag is set or the list is used up. The first overload holds that logic and knows sites
 * only through two callbacks; the second builds the callbacks from PingHost and the site download
 * functions and hands over to the first. A result above 0 means success, 0 a final failure and
 * below 0 a failure worth one retry.
 */
#include "net/site_choice.h"

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "net/download_signature.h"
#include "net/http_transfer.h"
#include "net/ping.h"

namespace ravelin {
namespace {

// `index` points back into `sites`, which stays in list order while the ranking is sorted.
struct RankedSite {
  int32_t index;
  int32_t delay;
};

// One site's download, and a second attempt when the first may be retried.
DownloadResult TrySite(const SiteDownload& download, std::string_view site) {
  DownloadResult result = download(site);
  if (result < 0) result = download(site);
  return result;
}

}  // namespace

bool DownloadFromClosestSite(AppContext& context, const std::vector<std::string>& sites,
                             const SiteMeasure& measure, const SiteDownload& download) {
  const auto count = static_cast<int32_t>(sites.size());
  if (count <= 0) {
    WriteLogMessage(context, kMsgFtpFailure, "", false, kRed);
    WriteLog(context, "No available sites were listed.", "", true, kRed);
    return false;
  }
  if (count == 1) {
    DownloadResult result = download(sites[0]);
    if (result == 0) return false;
    if (result < 0) result = download(sites[0]);
    return result > 0;
  }
  std::vector<RankedSite> ranking(sites.size());
  int32_t timeout = ReadSignedPingTimeout(context);
  WriteLog(context, LoadMessage(context, kMsgChoosingClosestServer), "", false, kWhite);
  for (int32_t i = 0; i < count; ++i) ranking[i] = {i, measure(sites[i])};
  // Stable: sites with equal delays keep the order of the list.
  for (int32_t pass = 0; pass < count - 1; ++pass) {
    for (int32_t j = count - 1; j > pass; --j) {
      if (ranking[j - 1].delay > ranking[j].delay) std::swap(ranking[j - 1], ranking[j]);
    }
  }
  DownloadResult result = TrySite(download, sites[ranking[0].index]);
  // Tested before the result, so an abort during a download returns false even when that download
  // succeeded.
  if (context.flags.AbortFlag) return false;
  if (result > 0) return true;
  for (int32_t i = 1; i < count; ++i) {
    // A skipped site leaves `result` as the last attempt set it, which is never above 0 here, so
    // the success test below stays false.
    if (ranking[i].delay < timeout) result = TrySite(download, sites[ranking[i].index]);
    if (context.flags.AbortFlag) return false;
    if (result > 0) return true;
  }
  return false;
}

bool DownloadFromClosestSite(AppContext& context, std::string_view remote_file_name,
                             std::string_view local_path, const std::vector<std::string>& sites,
                             std::string_view expected_checksum, FileSignature signature) {
  return DownloadFromClosestSite(
      context, sites,
      [&context](std::string_view site) {
        return static_cast<int32_t>(PingHost(context, site, 1));
      },
      [&](std::string_view site) {
        if (signature == FileSignature::kChecked) {
          return SignedDownloadFromSite(context, site, remote_file_name, local_path,
                                        expected_checksum);
        }
        return DownloadFromSite(context, site, remote_file_name, local_path, expected_checksum);
      });
}

}  // namespace ravelin
