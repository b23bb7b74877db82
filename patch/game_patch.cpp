#include "patch/game_patch.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "checksum/publisher_signature.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "core/progress.h"
#include "install/game_version.h"
#include "install/language.h"
#include "manifest/game_manifest.h"
#include "manifest/manifest_syntax.h"
#include "net/download_signature.h"
#include "net/patch_host.h"
#include "net/site_choice.h"
#include "patch/apply_patch.h"
#include "patch/local_patch.h"
#include "patch/placement.h"
#include "patch/run_unzip.h"
#include "patch/shortcut.h"
#include "patch/talk_table.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/updater_files.h"

namespace ravelin {
namespace {

bool Aborted(AppContext& context) {
  WriteErrorMessage(context, kMsgPatchAborted);
  return false;
}

// The lines for a failure the player cannot mend by trying again: the
// critical rebuild and where to find help, then the abort.
bool AbortedWithSupport(AppContext& context) {
  WriteErrorMessage(context, kMsgGetCriticalRebuild);
  WriteLog(context, SupportPageAddress(), "", false, kRed);
  return Aborted(context);
}

void FillBothBars(AppContext& context) {
  SetMainProgressPercent(context, 100);
  SetDetailProgressRange(context, 100);
  SetDetailProgressPosition(context, 100);
}

std::string ArchivePathInTemp(const std::string& archive_name) {
  return HostPath(InTempFolder(archive_name));
}

// A game update: its archive, where it came from, the version it started
// from, and how many later runs have failed to finish it.
struct UnfinishedPatch {
  std::string archive_name;  // bare name, in "temp"
  bool from_local_file = false;
  std::string from_version;  // the installed version text when it began
  int failed_finishing_runs = 0;
};

// How many runs may fail to finish an update before it is given up.
constexpr int kFinishingRuns = 3;

// Writes the record of `patch` durably; false when it cannot.
bool WriteUnfinishedPatchRecord(const UnfinishedPatch& patch) {
  std::string text = "archive=" + patch.archive_name +
                     "\nlocal=" + (patch.from_local_file ? "1" : "0") +
                     "\nfrom=" + patch.from_version + "\n";
  if (patch.failed_finishing_runs > 0) {
    text += "failed=" + std::to_string(patch.failed_finishing_runs) + "\n";
  }
  const std::string record = HostPath(kUnfinishedPatchRecord);
  return LiesInsideFolder(".", record) && EnsureFolder(FolderOf(record)).ok() &&
         ReplaceFileContents(record, text).ok() && SyncFolder(FolderOf(record)).ok();
}

void TellRecordNotWritten(AppContext& context) {
  WriteDebugLog(context, "PatchUpdateGame could not record the update in progress: ",
                WithForwardSlashes(kUnfinishedPatchRecord));
}

// Records `patch` durably before the binary patch begins, so that a run
// stopped by a kill or a power loss from then on is finished by the next
// one: the archive it will be finished from is flushed to the disk first. A
// record that cannot be written is only told in a debug line: the update
// goes on without that protection.
void RecordUnfinishedPatch(AppContext& context, const UnfinishedPatch& patch) {
  if (!SyncFile(ArchivePathInTemp(patch.archive_name)).ok() ||
      !SyncFolder(HostPath(kTempFolder)).ok() || !WriteUnfinishedPatchRecord(patch)) {
    TellRecordNotWritten(context);
  }
}

void ForgetUnfinishedPatch() {
  const std::string record = HostPath(kUnfinishedPatchRecord);
  // A record that stays makes the next run apply the same archive again,
  // which changes nothing that is new already.
  if (PathExists(record) && DeleteFile(record).ok()) {
    SyncFolder(FolderOf(record)).IgnoreError("the record is gone for this run either way");
  }
}

// The update that an earlier run left unfinished after its binary patch
// began, when its record is whole; a damaged record is dropped with a debug
// line.
std::optional<UnfinishedPatch> FindUnfinishedPatch(AppContext& context) {
  const std::string record = HostPath(kUnfinishedPatchRecord);
  std::string text;
  if (!PathExists(record) || !LiesInsideFolder(".", record) || !ReadFileBytes(record, text).ok()) {
    return std::nullopt;
  }
  UnfinishedPatch patch;
  bool local_seen = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.substr(0, 8) == "archive=") patch.archive_name = line.substr(8);
    if (line == "local=0" || line == "local=1") {
      patch.from_local_file = line == "local=1";
      local_seen = true;
    }
    if (line.substr(0, 5) == "from=") patch.from_version = line.substr(5);
    if (line.substr(0, 7) == "failed=") {
      patch.failed_finishing_runs = std::atoi(std::string(line.substr(7)).c_str());
    }
    start = end + 1;
  }
  if (!IsBareFileName(patch.archive_name) || !local_seen || patch.from_version.empty()) {
    WriteDebugLog(context, "PatchUpdateGame dropped a damaged record of an unfinished update: ",
                  WithForwardSlashes(kUnfinishedPatchRecord));
    ForgetUnfinishedPatch();
    return std::nullopt;
  }
  return patch;
}

// The updater's own programs and the patch library: they come only through
// the updater's update of itself, which checks them, never from a game
// archive.
constexpr std::string_view kUpdaterFiles[] = {kUpdaterExecutable, kNewUpdaterFile,
                                              kUpdaterBackupFile, FileNameIn(kStubFile),
                                              kPatchLibraryFile};

// Refuses, each with a red line, the extracted members that would replace
// one of the updater's own files, and then takes every extracted member out
// of "temp" again; true when there is none.
bool CheckNoUpdaterFiles(AppContext& context) {
  const std::vector<std::string>& files = context.patch.ExtractedFiles;
  bool refused = false;
  for (const std::string& name : files) {
    for (std::string_view updater_file : kUpdaterFiles) {
      if (!EqualsIgnoringAsciiCase(name, updater_file)) continue;
      WriteLog(context, "Refused a file of the updater in the patch archive: ", name, false, kRed);
      refused = true;
    }
  }
  if (refused) {
    for (const std::string& name : files) {
      DeleteFile(ArchivePathInTemp(name)).IgnoreError("what stays in \"temp\" is never placed");
    }
  }
  return !refused;
}

bool ArchiveInTemp(const std::string& archive_name) {
  const std::string archive = ArchivePathInTemp(archive_name);
  FileKind kind;
  return GetFileKind(archive, kind).ok() && kind == FileKind::kFile &&
         LiesInsideFolder(".", archive);
}

// The steps from the archive in "temp" to the patched game. `finishing`: the
// binary patch of this update began in an earlier run, so the game's files
// may be new already; the record then stays on every failure.
bool ApplyPatchArchive(AppContext& context, const std::string& install_folder,
                       const std::string& language_name, const UnfinishedPatch& patch,
                       bool finishing) {
  const std::string archive_path = InTempFolder(patch.archive_name);
  const std::string archive_host = HostPath(archive_path);

  // Before anything is extracted, so that a refused library changes nothing.
  if (!IsPatchLibraryTrusted(context, install_folder)) return Aborted(context);

  FileKind kind;
  bool exists = GetFileKind(archive_host, kind).ok();
  if (exists && kind == FileKind::kFolder) {
    WriteLog(context, "Zip file is a directory.", "", false, kRed);
  }
  if (!exists) {
    WriteErrorMessage(context, kMsgPatchFileNotFound, ":  " + archive_path);
    return Aborted(context);
  }

  WriteLog(context, LoadMessage(context, kMsgExtractingFilesFrom) + " ", archive_path, false,
           kWhite);
  int result = RunUnzip(context, {"unzip.exe", "-o", "-j", archive_path, "-d", kTempFolder});
  if (result != 0) {
    WriteErrorMessage(context, kMsgZipReadFailed, archive_path);
    WriteErrorMessage(context, kMsgFileMayBeCorrupted);
    WriteErrorMessage(context, kMsgPatchAborted);
    WriteLog(context, std::to_string(result), "", false, kRed);
    WriteLog(context, "Unzip return code: ", std::to_string(result), true, kRed);
    return false;
  }

  // Before anything of the game changes, so that it stays at its version.
  if (!CheckNoUpdaterFiles(context)) return AbortedWithSupport(context);

  std::string patch_file;
  if (!PostUnzipCopyRTPatchFile(context, patch_file)) {
    WriteDebugLog(context, "PostUnzipCopyRTPatchFile failed.");
    return Aborted(context);
  }
  // From here the game's files change: a run stopped midway is finished by
  // the next one, from this same archive.
  RecordUnfinishedPatch(context, patch);
  if (!ApplyPatch(context, install_folder, patch_file)) {
    WriteDebugLog(context, "UpdateGame->ApplyPatch failed.");
    // The library leaves the game's files as they were when it stops: at
    // the old version, unless an earlier run of this update had patched
    // them.
    if (!finishing) ForgetUnfinishedPatch();
    if (context.flags.AbortFlag) return Aborted(context);
    return AbortedWithSupport(context);
  }

  // The game's files are at the new version now; the record stays until
  // the rest is in place, even when this run cannot place it.
  std::string shortcut_file;
  std::string ini_update_file;
  std::string source_archive;
  if (!PostUnzipCopyPatchFiles(context, shortcut_file, ini_update_file, source_archive)) {
    WriteDebugLog(context, "PostUnzipCopyPatchFiles failed.");
    return AbortedWithSupport(context);
  }
  if (!shortcut_file.empty()) {
    WriteDebugLog(context, "Making short cut.");
    CreateShortcutFromFile(context, shortcut_file);
  }
  if (!source_archive.empty()) {
    WriteDebugLog(context, "Updating User's 2DA source files.");
    UpdateSourceArchive(context, install_folder, source_archive);
  }

  WriteLog(context, LoadMessage(context, kMsgGamePatched), "", false, kGreen);
  std::string version;
  GetFileVersionText(kGameExecutable, version);
  const std::string text =
      LoadMessage(context, kMsgYourGameVersion) + " " + version + " " + language_name;
  const CodePage code_page = context.display_code_page;
  context.ui.ShowWindowText(WindowText::kTitle, "Ravelin - " + text, code_page);
  context.ui.ShowWindowText(WindowText::kGameVersionLabel, text, code_page);
  WriteLog(context, text, "", false, kWhite);

  if (context.install.ServerOnlyInstall) {
    UpdateTalkTable(context, language_name, install_folder, patch.from_local_file);
  }
  FillBothBars(context);
  if (!ini_update_file.empty()) {
    WriteDebugLog(context, "Updating User's INI files.");
    ApplyIniUpdates(context, ini_update_file);
  }
  // The archive goes only once everything it brought is in place, and the
  // record of the update after it.
  if (!context.install.keep_patch_files) {
    DeleteFile(ArchivePathInTemp(patch.archive_name))
        .IgnoreError("an archive left in \"temp\" only takes room until the next download");
  }
  ForgetUnfinishedPatch();
  ShowPatchNotes(context);
  return true;
}

// One call of the game patch: the paths from a version of the game, or from
// the record of an unfinished update, to the patched game.
struct GameUpdate {
  AppContext& context;
  const std::string& install_folder;
  const std::string& language_name;
  bool connected;
  const AutopatcherUpdate& update_autopatcher;

  // The patch library is needed for the archive's patch file: a missing
  // one is fetched with the updater's own update when connected. With the
  // publisher's keys, so is the autopatcher manifest that names the
  // library's checksum when this run has accepted none yet, since the
  // library is loaded only when it matches (IsPatchLibraryTrusted). True
  // when it is there; otherwise the user has been told why not.
  bool PatchLibraryReady() {
    const bool unchecked =
        !context.publisher_keys.empty() && context.accepted_patch_library_checksum.empty();
    if (IsPatchLibraryPresent(context) && !(unchecked && connected)) return true;
    if (!connected) {
      WriteDebugLog(context, "Abort due to missing DLL and no Internet Connection.");
      return Aborted(context);
    }
    WriteLogMessage(context, kMsgRetrievingNeededFiles, "", false, kWhite);
    if (!update_autopatcher(context, install_folder)) {
      WriteDebugLog(context,
                    "PatchUpdateGame->PatchUpdateAutoPatcher: ", "Failed to get needed DLLs");
      return Aborted(context);
    }
    return true;
  }

  // With the publisher's keys, an archive that the player put into the game
  // folder is taken only with its signature beside it, "<archive>.sig". The
  // copy in "temp", which is what gets applied, is the file checked; a
  // refused one is told in red and deleted.
  bool LocalArchiveSigned(const std::string& archive_name) {
    if (context.publisher_keys.empty()) return true;
    std::string signature_text;
    std::string reason;
    if (!ReadFileBytes(HostPath(archive_name + ".sig"), signature_text).ok()) {
      reason = SignatureCheckReason(SignatureCheck::kNoSignature);
    } else {
      reason = FileSignatureRefusal(context, ArchivePathInTemp(archive_name), archive_name,
                                    signature_text);
    }
    if (reason.empty()) return true;
    WriteSignatureRefusal(context, archive_name, reason);
    DeleteFile(ArchivePathInTemp(archive_name))
        .IgnoreError("a refused copy left in \"temp\" is never applied");
    return false;
  }

  // Finishes the update that an earlier run left after its binary patch
  // began: from its archive in "temp", or, when that is gone, from the
  // archive for the version it started from, found again as the first time.
  bool FinishUnfinished(const UnfinishedPatch& unfinished) {
    WriteLog(context,
             "Finishing the game update that was stopped before its end: ", unfinished.archive_name,
             false, kWhite);
    if (!PatchLibraryReady()) return false;
    if (ArchiveInTemp(unfinished.archive_name)) {
      return ApplyPatchArchive(context, install_folder, language_name, unfinished, true);
    }
    return FromVersion(unfinished.from_version, /*finishing=*/true);
  }

  // Brings the game from `version_text` to the newest version: from a patch
  // archive in the game folder, or from the patch host.
  bool FromVersion(const std::string& version_text, bool finishing) {
    std::string language_word = LowerCaseManifest(language_name);
    UnfinishedPatch patch;
    patch.from_version = version_text;
    if (FindLocalPatchFile(context, version_text, patch.archive_name, false)) {
      if (context.flags.AbortFlag) {
        WriteDebugLog(context, "Abort before patching from local file.");
        return Aborted(context);
      }
      WriteLogMessage(context, kMsgPatchingFromLocalFile, patch.archive_name, false, kWhite);
      if (!LocalArchiveSigned(patch.archive_name)) return Aborted(context);
      if (!PatchLibraryReady()) return false;
      patch.from_local_file = true;
      return ApplyPatchArchive(context, install_folder, language_name, patch, finishing);
    }
    WriteDebugLog(context, "PatchUpdateGame->FindLocalPatchFile.", "No local patch file found.");

    if (!connected) {
      WriteDebugLog(context, "PatchUpdateGame", "User Not Connected.");
      WriteErrorMessage(context, kMsgNoConnection);
      return AbortedWithSupport(context);
    }
    if (context.install.ServerOnlyInstall) language_word = "server";
    GameInfo info;
    if (!HttpGetLatestGameInfo(context, language_word, version_text, info)) {
      WriteDebugLog(context, "PatchUpdateGame->HttpGetLatestGameInfo failed.", "Connected.");
      return AbortedWithSupport(context);
    }
    if (context.flags.AbortFlag) {
      WriteDebugLog(context, "PatchUpdateGame. Abort Detected.", "Connected.");
      return Aborted(context);
    }
    WriteDebugLog(context, "User's Game Version: ", version_text);
    WriteLog(context, LoadMessage(context, kMsgLatestGameVersion), info.newest_version, false,
             kWhite);
    if (VersionNumber(VersionDigits(version_text)) >=
        VersionNumber(VersionDigits(info.newest_version))) {
      WriteLog(context, LoadMessage(context, kMsgUpToDate), "", false, kGreen);
      FillBothBars(context);
      // Nothing is offered any more for the version an unfinished update
      // started from: there is nothing left to finish it with.
      if (finishing) ForgetUnfinishedPatch();
      return true;
    }

    patch.archive_name = info.patch_archive_name;
    const std::string archive_path = InTempFolder(patch.archive_name);
    if (!DownloadFromClosestSite(context, patch.archive_name, archive_path, info.sites,
                                 info.archive_checksum, FileSignature::kChecked)) {
      WriteDebugLog(context, "PatchUpdateGame->FtpGetPatchFile failed.");
      return AbortedWithSupport(context);
    }
    return ApplyPatchArchive(context, install_folder, language_name, patch, finishing);
  }
};

}  // namespace

bool HasUnfinishedPatch() { return PathExists(HostPath(kUnfinishedPatchRecord)); }

bool PatchUpdateGame(AppContext& context, const std::string& install_folder,
                     const std::string& installed_version, bool connected,
                     const AutopatcherUpdate& update_autopatcher) {
  uint32_t language = 0;
  ReadTalkTableLanguage(context, install_folder, language);
  std::string language_name;
  GetLanguageName(context, language, language_name);
  GameUpdate update{context, install_folder, language_name, connected, update_autopatcher};

  const std::optional<UnfinishedPatch> unfinished = FindUnfinishedPatch(context);
  if (!unfinished) return update.FromVersion(installed_version, /*finishing=*/false);
  if (update.FinishUnfinished(*unfinished)) return true;
  // Only a record that is still there counts the failure: one that went
  // with the run has nothing left to finish.
  if (!HasUnfinishedPatch()) return false;

  UnfinishedPatch failed = *unfinished;
  ++failed.failed_finishing_runs;
  const int runs_left = kFinishingRuns - failed.failed_finishing_runs;
  if (runs_left > 0) {
    if (!WriteUnfinishedPatchRecord(failed)) TellRecordNotWritten(context);
    WriteLog(context,
             "The game update could not be finished. The updater will try again the next " +
                 std::string(runs_left == 1 ? "time" : std::to_string(runs_left) + " times") +
                 " it runs.",
             "", false, kRed);
    return false;
  }
  // The update cannot be finished from what it has: the game goes on from
  // the version its files read now, as if no update had been stopped.
  WriteLog(context,
           "The game update could not be completed and has been given up. If the game does not "
           "run, visit the support page or reinstall the game: ",
           SupportPageAddress(), false, kRed);
  ForgetUnfinishedPatch();
  std::string version_text;
  GetGameVersionText(context, version_text);
  return update.FromVersion(version_text, /*finishing=*/false);
}

}  // namespace ravelin
