#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "manifest/autopatcher_manifest.h"
// The files of the self-update, relative to the game folder.
#include "platform/updater_files.h"

namespace ravelin {

// The steps of the self-update that reach the patch host or expand a
// download: the real ones, or a test's. Each has the contract of the
// operation it stands for (HttpGetLatestAutopatcherInfo,
// DownloadFromClosestSite, ExpandWithRetry).
struct SelfUpdateSteps {
  std::function<bool(AppContext&, std::string_view language, AutopatcherInfo& info)>
      GetAutopatcherInfo;
  std::function<bool(AppContext&, std::string_view remote_file_name, std::string_view local_path,
                     const std::vector<std::string>& sites, std::string_view expected_checksum)>
      Download;
  std::function<int64_t(AppContext&, const std::string& source, const std::string& destination)>
      Expand;

  static SelfUpdateSteps Standard();
};

// Brings the updater itself up to date from the patch host: the stub, the
// updater's executable, the patch library and the configuration file of the
// window's links, each when the autopatcher manifest names a newer one (the
// library when its checksum differs). Downloads land in "temp", are checked
// against the manifest's checksums and expanded into place. An executable
// piece is taken only with a checksum of 32 hexadecimal digits in the
// manifest that its download matches.
//
// True when the procedure ran to its end, whether or not it replaced
// anything; false when it stopped (a failed download, a refused piece, an
// abort), which it has told the user with "The patch has been aborted".
// When the updater's executable was replaced, the user is told, the window
// saves its placement and the process is replaced by the stub, which swaps
// "ravelin.new" in and starts the updater again: the call then does not
// return. A served updater or stub that is not newer than the installed one
// (by its own version resource, judged as the manifest's version is) is
// refused with a red line and deleted, and the procedure stops; so does an
// updater that the stub started (with a result word) and that would restart
// a second time. Every file is reached inside the game folder only: a
// symbolic link out of it is refused, never followed. `install_folder` ends
// in a separator. Update worker only.
bool PatchUpdateAutopatcher(AppContext& context, const std::string& install_folder);
bool PatchUpdateAutopatcher(AppContext& context, const std::string& install_folder,
                            const SelfUpdateSteps& steps);

// Deletes the old updater's backup that the stub kept until this updater
// started: called at start-up by an updater that the stub started with
// "success". A link in its place is deleted itself, never followed. Best
// effort: a backup that stays is replaced by the next swap.
void RemoveUpdaterBackup();

// The one word with which the stub is started, and which it hands on to the
// new updater: the start-up switch of this run ("-internal", "-internaldmc",
// "-auto", "-launch"), or "junk" when it had none.
std::string StubSwitchWord(const StartupFlags& startup);

// The name under which the configuration file of `language` (a lower-case
// language word) and `version` is offered on the patch host:
// "xq_pc_english_config12.txt" for "english" and "1.2". Empty when the
// version would make it a path rather than a file name (a separator, a
// drive colon or a control character in it), or when it is empty.
std::string ConfigDownloadName(std::string_view language, std::string_view version);

// The version of a configuration file's text as the updater reads the
// installed one: the value after the "=" of the first line that holds
// "Version" and "=", trimmed; "0" without such a line. For the publisher's
// tools, which name the version of the file they offer.
std::string ConfigFileVersion(std::string_view text);

}  // namespace ravelin
