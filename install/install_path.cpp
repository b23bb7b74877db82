/*
 * Decides which folder counts as the installation, keeps the registered "Path" in line with it,
 * and deals with files left by a patch that waits for a restart. Path resolution starts from the
 * updater's own location, checks it for the game, and only then consults the registry; a failure
 * that must stop the update is passed on through AbortFlag in the shared context. The restart
 * check is independent of that and keeps its state between runs in a registry counter.
 */
#include "install/install_path.h"

#include <optional>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/game_version.h"
#include "install/registry_access.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {

bool GetRunFolder(const AppContext& context, std::string& folder) {
  size_t separator = context.program_path.find_last_of("/\\");
  if (separator == std::string::npos) return false;
  folder = context.program_path.substr(0, separator);
  return true;
}

bool ResolveInstallPath(AppContext& context, std::string& folder, bool allow_write, bool quiet) {
  // Lives until the function returns, whichever way it does. The guards in the two lambdas would
  // not be enough, because the registry calls report failures by themselves.
  std::optional<QuietRegistryReports> quiet_registry;
  if (quiet) quiet_registry.emplace();
  auto log = [&](std::string_view text, std::string_view detail, bool debug, Colour colour) {
    if (!quiet) WriteLog(context, text, detail, debug, colour);
  };
  auto log_message = [&](int id, bool debug, Colour colour) {
    if (!quiet) WriteLogMessage(context, id, "", debug, colour);
  };

  std::string run_folder;
  if (!GetRunFolder(context, run_folder)) return false;
  // A server is accepted without looking for game files or touching the registry, so this must
  // come before both.
  if (context.install.ServerOnlyInstall) {
    folder = run_folder;
    return true;
  }
  const std::string& key = context.install.GameRegistryKey;
  bool game_folder = IsGameFolder(context, run_folder, quiet);
  if (game_folder && allow_write) {
    // The read fills the caller's `folder` directly, so if the repair below is refused the caller
    // is left with what the read put there.
    if (ReadRegString(context, key, "Path", folder)) {
      // An exact comparison: a trailing separator or another letter case counts as a difference
      // and leads to a rewrite.
      if (folder == run_folder) return true;
      log("Running autopatcher from: ", run_folder, true, kRed);
      log("Registry path: ", folder, true, kRed);
      if (WriteRegString(context, key, "Path", run_folder)) {
        folder = run_folder;
        return true;
      }
      log("Run path differs from registry path. Couldn't update path info in registry", "", true,
          kRed);
      context.flags.AbortFlag = true;
      return false;
    }
    log(key + "\\" + "Path" + LoadBaseMessage(kMsgRegistryValueNotFound), "", false, kRed);
    log_message(kMsgRecreatingRegistryRecord, false, kWhite);
    // AbortFlag stays down here although the result is false; the next call finds the new value
    // and returns true.
    if (WriteRegString(context, key, "Path", run_folder)) {
      folder = run_folder;
      return false;
    }
    log("Failed to update path info in registry", "", true, kRed);
    context.flags.AbortFlag = true;
    return false;
  }
  // Also reached when the game is present but `allow_write` is false, since the registry is not
  // consulted then.
  log_message(kMsgGameNotInstalled, false, kRed);
  context.flags.AbortFlag = true;
  return false;
}

bool FindLogFolder(AppContext& context, std::string& folder) {
  return ResolveInstallPath(context, folder, /*allow_write=*/true, /*quiet=*/true);
}

bool IsPendingRestartFile(const std::string& name) {
  if (name.size() < 2 || name[0] != 'R' || name[1] != 'T') return false;
  if (name.find('.') != std::string::npos) return false;
  // "RTP0001" has its first digit at index 3 and counts; "RT12" has it at index 2 and does not.
  size_t digit = name.find_first_of("0123456789");
  return digit != std::string::npos && digit >= 3;
}

void CheckPendingRestart(AppContext& context, const std::function<void()>& close_window) {
  std::string key = SettingsKey(context);
  bool clean_up = false;
  uint32_t count = 0;
  // A missing counter is created as 0 and the following starts store 1 and 2. The next one reaches
  // 3, resets the counter to 0 and cleans up.
  if (!ReadRegDword(context, key, "RebootMessageCount", count)) {
    WriteRegDword(context, key, "RebootMessageCount", 0);
  } else if (++count < 3) {
    WriteRegDword(context, key, "RebootMessageCount", count);
  } else {
    WriteRegDword(context, key, "RebootMessageCount", 0);
    clean_up = true;
  }

  std::vector<std::string> leftovers;
  for (const FoundFile& found : FindFiles("RT*")) {
    if (!found.is_folder && IsPendingRestartFile(found.name)) leftovers.push_back(found.name);
  }
  if (clean_up) {
    for (const std::string& name : leftovers) {
      DeleteFile(HostPath(name)).IgnoreError("a leftover that stays is found again next time");
    }
    // Leaves before the message box, so a cleaning start neither warns nor closes the window, even
    // if a file could not be deleted.
    return;
  }
  if (leftovers.empty()) return;
  context.ui.ShowMessageBox(LoadBaseMessage(kMsgRestartStillPending),
                            LoadBaseMessage(kMsgRestartBeforePatching), CodePage::kWestern,
                            MessageBoxButtons::kOk);
  close_window();
}

}  // namespace ravelin
