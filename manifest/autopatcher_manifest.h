#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"

namespace ravelin {

// The autopatcher manifest, "xq_pc_autopatch.txt" on the patch host: the
// newest versions of the updater and the stub, and the MD5 texts of the
// self-update's downloads.

// Its values, in the order in which they are read. Versions are dotted
// texts, checksums MD5 texts; every value is in lower case, and empty when
// the manifest lacks its key.
struct AutopatcherInfo {
  std::string latest_autopatcher_version;      // "latestautopatcherversion "
  std::string latest_stub_version;             // "lateststubversion"
  std::string updater_archive_checksum;        // "ravelin.ne_"
  std::string stub_archive_checksum;           // "kestrel.ex_"
  std::string patch_library_archive_checksum;  // "patchw32.dl_"
  std::string unzip_library_archive_checksum;  // "unzip32.dl_"
  std::string patch_library_checksum;          // "patchw32.dll"
  std::string unzip_library_checksum;          // "unzip32.dll"
  std::string config_version;                  // "latest" + language + "configversion"
  std::string config_checksum;                 // "latest" + language + "configmd5"
  bool operator==(const AutopatcherInfo&) const = default;
};

// The file's name on the patch host, and its name for the patch version
// server.
inline constexpr char kAutopatcherManifestFile[] = "xq_pc_autopatch.txt";
inline constexpr char kAutopatcherManifestRequest[] = "pc_autopatch";

// Reads the values out of a manifest text. `language` is the language word
// of the updater configuration file's keys, such as "english".
AutopatcherInfo ReadAutopatcherManifest(std::string_view text, std::string_view language);

// Deletes from the system's URL cache (context.url_cache) every entry that
// came from the manifests' folder on the patch host, writing debug lines as
// it goes. Failures are logged and ignored.
void PurgeCachedUpdaterInfo(AppContext& context);

// Gets the autopatcher manifest: asks the patch version server first and,
// when it stays silent for 30 polls, fetches the file over HTTP without a
// word about it. True, with `info` filled, when a text came from either; a
// text that lacks keys leaves their values empty. False after an HTTP
// failure, which is written in red; `info` is then left as it was. Update
// worker only.
bool HttpGetLatestAutopatcherInfo(AppContext& context, std::string_view language,
                                  AutopatcherInfo& info);

}  // namespace ravelin
