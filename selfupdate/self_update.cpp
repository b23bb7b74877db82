#include "selfupdate/self_update.h"

#include <algorithm>

#include "checksum/file_checksum.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/game_version.h"
#include "install/language.h"
#include "manifest/manifest_syntax.h"
#include "net/patch_host.h"
#include "net/site_choice.h"
#include "platform/confined_files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/updater_files.h"
#include "selfupdate/uncompress_file.h"

namespace ravelin {
namespace {

constexpr char kBetaKeyFile[] = "qkn.key";

// Returns false so that a caller can log the message and leave in one statement.
bool StopWithAbortMessage(AppContext& context) {
  WriteLogMessage(context, kMsgPatchAborted, "", false, kRed);
  return false;
}

// Turns "1.02" into "102". `remove` moves the kept characters forward and `erase` cuts off the
// leftover tail.
std::string WithoutDots(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
  return text;
}

// Whether the updater at version `installed` is older than `other`: the
// digits without their dots, compared as text byte by byte. The manifest's
// version and the served updater's are both judged by this, so that they
// never disagree.
bool UpdaterIsOlder(const std::string& installed, const std::string& other) {
  return WithoutDots(installed) < WithoutDots(other);
}

// The same for the stub, whose versions keep their dots; an installed stub
// without a version (or none at all) is older than anything.
bool StubIsOlder(const std::string& installed, const std::string& other) {
  return installed.empty() || installed < other;
}

std::string VersionText(const std::string& version) {
  return version.empty() ? "no version" : "version " + version;
}

// The version of the file `file` in the game folder, read from the very file
// checked there; empty when it is a link, cannot be read or carries none.
std::string VersionInGameFolder(const std::string& file) {
  PinnedFile pinned;
  std::string version;
  if (pinned.Open(".", HostPath(file)).ok()) GetFileVersionText(pinned.path(), version);
  return version;
}

// Deletes a download or a refused piece in the game folder. A file that is
// already gone is as good.
void DeleteInGameFolder(const std::string& file) {
  DeleteFileBeneath(".", HostPath(file))
      .IgnoreError("a piece is taken only right after its own download and checks");
}

// A program of the game folder may be started once it is in place. When its
// bits cannot be set, the start itself fails and says so.
void MakeRunnableInGameFolder(const std::string& file) {
  MakeRunnableBeneath(".", HostPath(file)).IgnoreError("the start of the program says so");
}

// Puts the expanded stub in place of the installed one when it is newer;
// refuses it with a red line and deletes it otherwise, leaving the installed
// stub as it was. False when it was refused.
bool TakeNewStub(AppContext& context, const std::string& installed) {
  const std::string served = VersionInGameFolder(kNewStubFile);
  if (served.empty() || !StubIsOlder(installed, served)) {
    WriteLog(context,
             "The stub from the patch server (" + VersionText(served) +
                 ") is not newer than the installed one (" + VersionText(installed) +
                 "), so it is not taken.",
             "", false, kRed);
    DeleteInGameFolder(kNewStubFile);
    return false;
  }
  MakeRunnableInGameFolder(kNewStubFile);
  if (Status renamed = RenameOver(HostPath(kNewStubFile), HostPath(kStubFile)); !renamed.ok()) {
    WriteLog(context, "The new stub could not be put in place: ", renamed.message(), false, kRed);
    DeleteInGameFolder(kNewStubFile);
  }
  return true;
}

// Tests the form alone: 32 hexadecimal digits in either case. Whether the sum fits the file is
// left to the download, which is given the same text.
bool IsWholeChecksum(std::string_view text) {
  if (text.size() != 32) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A program or library is run by the updater, so it is taken only when the
// manifest gives the checksum that its download must match.
bool HasChecksumForProgram(AppContext& context, std::string_view download,
                           std::string_view checksum) {
  if (IsWholeChecksum(checksum)) return true;
  WriteLog(context,
           "The patch server gives no valid checksum for this file, so it is not taken: ", download,
           false, kRed);
  return false;
}

// Shows the restart box, lets the window keep its placement and replaces the
// process by the stub. Returns only when the stub could not be started.
void RestartThroughStub(AppContext& context) {
  context.ui.ShowMessageBox(LoadTableMessage(context, kMsgSelfUpdateRestart),
                            LoadTableMessage(context, kMsgShuttingDown), context.display_code_page,
                            MessageBoxButtons::kOk);
  context.ui.SaveWindowPlacement();
  // The stub swaps the updater's files under this run's lock, so that no
  // other updater comes between the two.
  context.update_run_lock.HandOnAtReplacement(true);
  const std::string stub = HostPath(kStubFile);
  context.starter.Start(StartMode::kReplace, stub, {stub, StubSwitchWord(context.startup)}, "")
      .IgnoreError("a start in place of the updater returns only when it failed, told next");
  context.update_run_lock.HandOnAtReplacement(false);
  WriteLog(context, CouldNotRunText(kStubFile), "", false, kRed);
}

// The version of the installed configuration file: the first line holding
// "Version" and "=" gives it; "0" without one.
std::string InstalledConfigVersion(AppContext& context, const std::string& install_folder) {
  std::string text;
  if (!ReadFileBytes(HostPath(install_folder + kUpdaterConfigFile), text).ok()) return "0";
  WriteDebugLog(context,
                "Opened Config File: ", install_folder + WithForwardSlashes(kUpdaterConfigFile));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (line.find("Version") == std::string_view::npos) continue;
    WriteDebugLog(context, "Found Potential Key: ", "Version");
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    WriteDebugLog(context, "Extracting Key: ", "Version");
    return std::string(TrimWhiteSpace(line.substr(equals + 1)));
  }
  return "0";
}

// Puts the downloaded configuration file in place of the installed one,
// trying three times.
void ReplaceConfigFile(AppContext& context, const std::string& download,
                       const std::string& config_path) {
  std::string target;
  bool copied = false;
  if (GameFolderRelative(config_path, target)) {
    // A missing file has no attribute to clear; a link there is refused by
    // the copy as well.
    SetFileAttributesBeneath(".", target, kFileAttributeNormal)
        .IgnoreError("the copy below says when the file cannot be replaced");
    for (int attempt = 1; attempt <= 3 && !copied; ++attempt) {
      copied = CopyFileBeneath(".", HostPath(download), target).ok();
      if (!copied && attempt < 3) context.clock.Sleep(500);
    }
  }
  if (!copied) WriteLog(context, "Failed to copy Config File", "", true, kRed);
  DeleteInGameFolder(download);
  context.links_refresh_pending = true;
}

}  // namespace

SelfUpdateSteps SelfUpdateSteps::Standard() {
  SelfUpdateSteps steps;
  steps.GetAutopatcherInfo = [](AppContext& context, std::string_view language,
                                AutopatcherInfo& info) {
    return HttpGetLatestAutopatcherInfo(context, language, info);
  };
  steps.Download = [](AppContext& context, std::string_view remote_file_name,
                      std::string_view local_path, const std::vector<std::string>& sites,
                      std::string_view expected_checksum) {
    // The pieces the updater runs are signed; the beta key file and the
    // configuration of the window's links are not.
    const bool piece = remote_file_name == kStubDownload || remote_file_name == kUpdaterDownload ||
                       remote_file_name == kPatchLibraryDownload;
    return DownloadFromClosestSite(context, remote_file_name, local_path, sites, expected_checksum,
                                   piece ? FileSignature::kChecked : FileSignature::kNotChecked);
  };
  steps.Expand = ExpandWithRetry;
  return steps;
}

void RemoveUpdaterBackup() {
  // Left behind, the backup only takes space; the next stub run replaces it.
  DeleteFileBeneath(".", HostPath(kUpdaterBackupFile))
      .IgnoreError("a backup left behind only takes space until the next swap");
}

std::string StubSwitchWord(const StartupFlags& startup) {
  // The order of the tests is the precedence: with an internal mode, AutoMode and LaunchOnClose
  // all set, the internal word wins. The result is never empty.
  if (startup.InternalMode == InternalModeKind::kInternal) return "-internal";
  if (startup.InternalMode == InternalModeKind::kInternalDmc) return "-internaldmc";
  if (startup.AutoMode) return "-auto";
  if (startup.LaunchOnClose) return "-launch";
  return "junk";
}

std::string ConfigDownloadName(std::string_view language, std::string_view version) {
  std::string digits = WithoutDots(std::string(version));
  // Tested after the dots are gone, so that ".." is refused like an empty version.
  if (digits.empty()) return "";
  for (char c : digits) {
    // The cast matters where `char` is signed: bytes from 0x80 up would be negative there and
    // would be refused as control characters.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return "";
  }
  // Lower-cases the finished name, prefix included: "german" and "1.2.0" give
  // "xq_pc_german_config120.txt".
  return LowerCaseManifest("XQ_pc_" + std::string(language) + "_config" + digits + ".txt");
}

std::string ConfigFileVersion(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.find("Version") == std::string_view::npos) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    return std::string(TrimWhiteSpace(line.substr(equals + 1)));
  }
  return "0";
}

bool PatchUpdateAutopatcher(AppContext& context, const std::string& install_folder) {
  return PatchUpdateAutopatcher(context, install_folder, SelfUpdateSteps::Standard());
}

bool PatchUpdateAutopatcher(AppContext& context, const std::string& install_folder,
                            const SelfUpdateSteps& steps) {
  std::string updater_version;
  std::string stub_version;
  GetFileVersionText(kUpdaterExecutable, updater_version);
  GetFileVersionText(kStubFile, stub_version);

  uint32_t language_number = kNoLanguage;
  if (!ReadTalkTableLanguage(context, install_folder, language_number)) {
    WriteLog(context, "PatchUpdateAutopatcher - Unable to get language setting from talk table.",
             "", true, kRed);
    return false;
  }
  std::string language;
  GetLanguageName(context, language_number, language);
  language = LowerCaseManifest(language);

  if (context.install.BetaClientInstall &&
      !steps.Download(context, kBetaKeyFile, kBetaKeyFile, {PatchHostFtpSite(), PatchHostWebSite()},
                      "")) {
    WriteDebugLog(context, "PatchUpdateAutopatcher -> FtpGetPatchFile qkn.key failed.");
    return StopWithAbortMessage(context);
  }

  AutopatcherInfo info;
  if (!steps.GetAutopatcherInfo(context, language, info)) {
    if (context.flags.AbortFlag) {
      WriteDebugLog(context, "HttpGetLatestAutopatcherInfo failed with Abort flag set.");
      return StopWithAbortMessage(context);
    }
    // Without a manifest nothing counts as newer, and the update goes on.
    info = AutopatcherInfo();
  } else if (context.flags.AbortFlag) {
    WriteDebugLog(context, "HttpGetLatestAutopatcherInfo returned success, but signaled an abort.");
  }

  WriteDebugLog(context, "User's Autopatcher Version: ", updater_version);
  WriteDebugLog(context, "Latest Autopatcher Version Available: ", info.latest_autopatcher_version);
  WriteDebugLog(context, "User's Stub Version: ", stub_version);
  WriteDebugLog(context, "Latest Stub Version Available: ", info.latest_stub_version);

  const std::vector<std::string> sites = {PatchHostWebSite()};
  const std::string stub_download = InTempFolder(kStubDownload);
  if (StubIsOlder(stub_version, info.latest_stub_version)) {
    WriteLogMessage(context, kMsgPatchingStub, "", false, kWhite);
    if (!HasChecksumForProgram(context, kStubDownload, info.stub_archive_checksum))
      return StopWithAbortMessage(context);
    if (!steps.Download(context, kStubDownload, stub_download, sites, info.stub_archive_checksum)) {
      WriteDebugLog(context, "Failed FtpGetPatchFile - ", kStubDownload);
      return StopWithAbortMessage(context);
    }
    if (!EnsureFolder(HostPath(kUtilsFolder)).ok()) {
      WriteLogMessage(context, kMsgFolderCreateFailed, kUtilsFolder, false, kRed);
      DeleteInGameFolder(stub_download);
      return StopWithAbortMessage(context);
    }
    // A failed expansion leaves the installed stub as it is and goes on.
    if (steps.Expand(context, stub_download, kNewStubFile) >= 0 &&
        !TakeNewStub(context, stub_version)) {
      return StopWithAbortMessage(context);
    }
  }

  if (context.flags.AbortFlag) {
    WriteDebugLog(context, "Post stub patching abort. ", "Pre autopatcher patching abort.");
    return StopWithAbortMessage(context);
  }

  const std::string updater_download = InTempFolder(kUpdaterDownload);
  if (UpdaterIsOlder(updater_version, info.latest_autopatcher_version)) {
    WriteLogMessage(context, kMsgPatchingUpdater, "", false, kWhite);
    // Started by the stub, this run has restarted once already: another
    // restart could go on for ever when the patch host names a version that
    // it does not serve.
    if (context.startup.StubResultMessage != 0) {
      WriteLog(context,
               "The updater has already been restarted in this run, so it does not restart "
               "again for the patch server's version ",
               info.latest_autopatcher_version, false, kRed);
      return StopWithAbortMessage(context);
    }
    if (!HasChecksumForProgram(context, kUpdaterDownload, info.updater_archive_checksum))
      return StopWithAbortMessage(context);
    if (!steps.Download(context, kUpdaterDownload, updater_download, sites,
                        info.updater_archive_checksum)) {
      WriteDebugLog(context, "Failed FtpGetPatchFile - ", kUpdaterDownload);
      return StopWithAbortMessage(context);
    }
    // A failed expansion leaves the running updater as it is and goes on.
    if (steps.Expand(context, updater_download, kNewUpdaterFile) >= 0) {
      const std::string served = VersionInGameFolder(kNewUpdaterFile);
      if (!UpdaterIsOlder(updater_version, served)) {
        WriteLog(context,
                 "The updater from the patch server (" + VersionText(served) +
                     ") is not newer than this one (" + VersionText(updater_version) +
                     "), so it is not taken.",
                 "", false, kRed);
        DeleteInGameFolder(kNewUpdaterFile);
        return StopWithAbortMessage(context);
      }
      MakeRunnableInGameFolder(kNewUpdaterFile);
      RestartThroughStub(context);
      return StopWithAbortMessage(context);
    }
  }

  if (context.flags.AbortFlag) {
    WriteDebugLog(context, "Post autopatcher patching abort.");
    return StopWithAbortMessage(context);
  }

  WriteDebugLog(context, "Verifying Patchw32.dll checksum.");
  std::string computed;
  if (!VerifyFileChecksum(kPatchLibraryFile, info.patch_library_checksum, computed)) {
    WriteDebugLog(context, std::string("Patchw32.dll ") + LoadBaseMessage(kMsgChecksumFailed),
                  computed);
    WriteLogMessage(context, kMsgGettingPatchLibrary, "", false, kWhite);
    const std::string library_download = InTempFolder(kPatchLibraryDownload);
    if (!HasChecksumForProgram(context, kPatchLibraryDownload,
                               info.patch_library_archive_checksum) ||
        !steps.Download(context, kPatchLibraryDownload, library_download, sites,
                        info.patch_library_archive_checksum)) {
      return StopWithAbortMessage(context);
    }
    steps.Expand(context, library_download, install_folder + kPatchLibraryFile);
  }

  if (context.flags.AbortFlag) {
    WriteDebugLog(context, "Post Patchw32.dll verify abort.");
    return StopWithAbortMessage(context);
  }

  const std::string installed_config = InstalledConfigVersion(context, install_folder);
  WriteDebugLog(context, "User's Config File Version: ", installed_config);
  WriteDebugLog(context, "Latest Config File Version: ", info.config_version);
  if (installed_config < info.config_version) {
    WriteDebugLog(context, "Updating links");
    const std::string name = ConfigDownloadName(language, info.config_version);
    WriteDebugLog(context, "Latest Config File CheckSum: ", info.config_checksum);
    if (name.empty()) {
      WriteLog(context, "The patch server names a configuration version that is no file name: ",
               info.config_version, false, kRed);
    } else if (!steps.Download(context, name, InTempFolder(name), sites, info.config_checksum)) {
      WriteDebugLog(context, "Failed FtpGetPatchFile - ", name);
    } else {
      ReplaceConfigFile(context, InTempFolder(name), install_folder + kUpdaterConfigFile);
    }
  }

  WriteDebugLog(context, "PatchUpdateAutopatcher returned success.");
  return true;
}

}  // namespace ravelin
