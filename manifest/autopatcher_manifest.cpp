/*
 * Gets the autopatcher manifest and turns its text into an AutopatcherInfo.
 * HttpGetLatestAutopatcherInfo first purges the URL cache, then asks the version server and falls
 * back to HTTP; a text from either source has to pass TakeManifest before it is lowered and
 * parsed. Results reach the caller and the context only after that, so a failed call changes
 * neither.
 */
#include "manifest/autopatcher_manifest.h"

#include <cstdint>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "manifest/manifest_signature.h"
#include "manifest/manifest_syntax.h"
#include "net/http_transfer.h"
#include "net/patch_host.h"
#include "net/version_query.h"

namespace ravelin {

// Only the language word is lowered here; `text` is searched as it is given, so the caller lowers
// it first. "English" leads to the key "latestenglishconfigversion". The results of the lookups
// are not checked, so a missing key does not stop the others from being read.
AutopatcherInfo ReadAutopatcherManifest(std::string_view text, std::string_view language) {
  const std::string language_key = LowerCaseManifest(language);
  AutopatcherInfo info;
  // The version key keeps its trailing space: "latestautopatcherversion="
  // does not count.
  GetManifestValue(text, "latestautopatcherversion ", info.latest_autopatcher_version);
  GetManifestValue(text, "lateststubversion", info.latest_stub_version);
  GetManifestValue(text, "ravelin.ne_", info.updater_archive_checksum);
  GetManifestValue(text, "kestrel.ex_", info.stub_archive_checksum);
  GetManifestValue(text, "patchw32.dl_", info.patch_library_archive_checksum);
  GetManifestValue(text, "unzip32.dl_", info.unzip_library_archive_checksum);
  GetManifestValue(text, "patchw32.dll", info.patch_library_checksum);
  GetManifestValue(text, "unzip32.dll", info.unzip_library_checksum);
  GetManifestValue(text, "latest" + language_key + "configversion", info.config_version);
  GetManifestValue(text, "latest" + language_key + "configmd5", info.config_checksum);
  return info;
}

void PurgeCachedUpdaterInfo(AppContext& context) {
  WriteDebugLog(context, "Deleting previously cached updater info");
  const std::string base_url = PatchHostBaseUrl();
  for (const std::string& url : context.url_cache.EntryUrls()) {
    // The base URL may stand anywhere in the entry's URL, not just at its start.
    if (url.find(base_url) == std::string::npos) continue;
    WriteDebugLog(context, "Deleting Cache Entry: ", url);
    uint32_t error_code = 0;
    if (context.url_cache.DeleteEntry(url, error_code)) {
      WriteDebugLog(context, "Cache Entry Deleted");
    } else {
      WriteDebugLog(context, "Delete Cache Entry Failed: ", std::to_string(error_code), kRed);
    }
  }
}

bool HttpGetLatestAutopatcherInfo(AppContext& context, std::string_view language,
                                  AutopatcherInfo& info) {
  PurgeCachedUpdaterInfo(context);
  WriteLog(context, LoadMessage(context, kMsgRetrievingUpdaterVersion), "", false, kWhite);

  std::string text;
  // An answer that the publisher did not sign counts as no answer.
  if (!AskPatchVersionServer(context, kAutopatcherInfoRequest, kAutopatcherManifestRequest,
                             kManifestPolls, text) ||
      !TakeManifest(context, kAutopatcherManifestFile, ManifestSource::kVersionServer, text)) {
    // A refused answer may still be in `text`, and the HTTP download must start from an empty one.
    text.clear();
    const std::string error =
        HttpGetFileContents(context, PatchHostBaseUrl(), kAutopatcherManifestFile, text);
    // HttpGetFileContents returns the error text itself; an empty one means success.
    if (!error.empty()) {
      WriteDebugLog(context, "HttpGetLatestAutopatcherInfo -> HttpGetFileContents failed.");
      WriteLog(context, error, "", false, kRed);
      return false;
    }
    // There is no third source: a refused HTTP text ends the call.
    if (!TakeManifest(context, kAutopatcherManifestFile, ManifestSource::kHttp, text)) return false;
  }
  info = ReadAutopatcherManifest(LowerCaseManifest(text), language);
  // Kept in the context as well as in `info`, and taken only from a manifest that TakeManifest
  // accepted.
  context.accepted_patch_library_checksum = info.patch_library_checksum;
  return true;
}

}  // namespace ravelin
