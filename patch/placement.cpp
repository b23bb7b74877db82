#include "patch/placement.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/install_path.h"
#include "manifest/manifest_syntax.h"
#include "patch/run_unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/updater_files.h"

namespace ravelin {
namespace {

constexpr uint32_t kRetryWaitMs = 500;
// The control files of a game patch archive, which stay in "temp" for the
// steps that read them.
constexpr char kShortcutList[] = "shortcut.txt";
constexpr char kIniUpdateList[] = "iniupdate.txt";
constexpr char kSourceArchive[] = "2dasource.zip";
constexpr std::string_view kRefusedOutside = "Refused a file that leads out of the game folder: ";
// Why a placed file whose folder could not be flushed is as good: it is in
// place for the running system, and the record of the unfinished update
// brings it back after a power loss.
constexpr std::string_view kPlacedForThisRun = "the update's record finishes it after a power loss";

// Takes the read-only attribute off the file at `path`, harmless when it does
// not exist; never off something that a link puts outside `folder`.
void ClearReadOnly(const std::string& folder, const std::string& path) {
  std::string host = HostPath(path);
  if (PathExists(host) && LiesInsideFolder(HostPath(folder), host)) {
    SetFileAttributes(host, kFileAttributeNormal)
        .IgnoreError("the placement that follows says when the file cannot be replaced");
  }
}

// Refuses, each with a red line, the names that are not bare; true when all
// of `names` are.
bool CheckMemberNames(AppContext& context, const std::vector<std::string>& names) {
  bool all_bare = true;
  for (const std::string& name : names) {
    if (IsBareFileName(name)) continue;
    WriteLog(context, "Refused a patch file whose name leads out of the game folder: ", name, false,
             kRed);
    all_bare = false;
  }
  return all_bare;
}

// Puts `from` in the place of `to`, with the permissions of the `to` it
// replaces: a reader or a crash sees the old `to` or the whole new one. `from` is gone afterwards
// when it was renamed; a copy leaves it.
Status PlaceFile(const std::string& from, const std::string& to) {
  // A game file that is replaced keeps who may read, write and run it.
  if (SyncFile(from).ok() && KeepPermissionsOf(to, from).ok() && RenameOver(from, to).ok()) {
    SyncFolder(FolderOf(to)).IgnoreError(kPlacedForThisRun);
    return Status::Ok();
  }
  // On another file system: a copy written beside `to` and renamed over it.
  Status copied = CopyFile(from, to);
  if (copied.ok()) SyncFolder(FolderOf(to)).IgnoreError(kPlacedForThisRun);
  return copied;
}

// Moves the member `source` of "temp" over `name` in the game folder, in two
// tries.
bool MoveOneFile(AppContext& context, const std::string& source, const std::string& name) {
  ClearReadOnly(".", name);
  std::string from = HostPath(source);
  std::string to = HostPath(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) context.clock.Sleep(kRetryWaitMs);
    if (PlaceFile(from, to).ok()) {
      WriteLog(context, LoadMessage(context, kMsgCopiedFile) + " ", name, false, kWhite);
      DeleteFile(from).IgnoreError("a renamed member is gone already; a copied one stays in temp");
      return true;
    }
  }
  return false;
}

// One copy of the source archive, atomic like every placement.
bool CopyArchive(const std::string& from, const std::string& to) {
  std::string host_to = HostPath(to);
  if (!CopyFile(HostPath(from), host_to).ok()) return false;
  SyncFolder(FolderOf(host_to)).IgnoreError("the copy is in place for the running system");
  return true;
}

// An INI file named by the update list stays inside the installation folder:
// relative, no "..", no drive letter, and no link that leads out.
bool IsIniPathInside(const std::string& install_folder, std::string_view name,
                     const std::string& path) {
  return StaysBelowFolder(name) && LiesInsideFolder(HostPath(install_folder), HostPath(path));
}

}  // namespace

void ReportCopyFailure(AppContext& context, const std::string& name) {
  WriteLogMessage(context, kMsgFileCopyFailed, name, false, kRed);
  context.ui.ShowMessageBox(LoadTableMessage(context, kMsgFileCopyFailed) + name +
                                LoadTableMessage(context, kMsgFileMayBeInUse),
                            "", context.display_code_page, MessageBoxButtons::kOk);
}

bool PostUnzipCopyRTPatchFile(AppContext& context, std::string& patch_file) {
  std::vector<std::string>& files = context.patch.ExtractedFiles;
  auto found = std::find_if(files.begin(), files.end(), [](const std::string& name) {
    return name.find(".rtp") != std::string::npos;
  });
  if (found == files.end()) return true;
  std::string name = *found;
  if (!CheckMemberNames(context, {name})) {
    context.flags.AbortFlag = true;
    return false;
  }
  if (MoveOneFile(context, InTempFolder(name), name)) {
    patch_file = name;
    // A name extracted twice was written once, by the later member: every
    // entry of it is dealt with.
    files.erase(std::remove(files.begin(), files.end(), name), files.end());
    return true;
  }
  ReportCopyFailure(context, name);
  DeleteFile(HostPath(InTempFolder(name))).IgnoreError("what stays in \"temp\" is never placed");
  context.flags.AbortFlag = true;
  return false;
}

bool PostUnzipCopyPatchFiles(AppContext& context, std::string& shortcut_file,
                             std::string& ini_update_file, std::string& source_archive) {
  WriteLog(context, LoadMessage(context, kMsgCopyingAdditionalFiles), "", false, kWhite);
  const std::vector<std::string>& files = context.patch.ExtractedFiles;
  if (!CheckMemberNames(context, files)) {
    context.flags.AbortFlag = true;
    return false;
  }
  const size_t count = files.size();
  for (size_t index = 0; index < count; ++index) {
    const std::string& name = files[index];
    // Members of one name from different folders of the archive were
    // extracted into one file, which the first of them moves.
    if (std::find(files.begin(), files.begin() + index, name) != files.begin() + index) continue;
    std::string source = InTempFolder(name);
    ClearReadOnly(".", name);
    if (source.find(InTempFolder(kShortcutList)) != std::string::npos) {
      shortcut_file = kShortcutList;
    } else if (source.find(InTempFolder(kIniUpdateList)) != std::string::npos) {
      ini_update_file = kIniUpdateList;
    } else if (source.find(InTempFolder(kSourceArchive)) != std::string::npos) {
      source_archive = kSourceArchive;
    } else if (!MoveOneFile(context, source, name)) {
      ReportCopyFailure(context, name);
      for (const std::string& listed : files) {
        DeleteFile(HostPath(InTempFolder(listed)))
            .IgnoreError("what stays in \"temp\" is never placed");
      }
      context.flags.AbortFlag = true;
      return false;
    }
  }
  return true;
}

void ApplyIniUpdates(AppContext& context, const std::string& list_file) {
  std::string install_folder;
  ResolveInstallPath(context, install_folder, /*allow_write=*/true, /*quiet=*/false);
  // Without the folder every path below would start at the root.
  if (install_folder.empty()) return;
  std::string list_path = HostPath(install_folder + "\\" + InTempFolder(list_file));
  if (!PathExists(list_path)) {
    DeleteFile(list_path).IgnoreError("there is no such file: the delete is the old way's no-op");
    return;
  }
  std::string text;
  if (!ReadFileBytes(list_path, text).ok()) return;

  std::string_view rest = text;
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (TrimWhiteSpace(line).empty()) {
      WriteLog(context, "ApplyIniUpdates: skipped a blank line.", "", true, kWhite);
      continue;
    }
    size_t comma1 = line.find(',');
    size_t comma2 = comma1 == std::string_view::npos ? comma1 : line.find(',', comma1 + 1);
    size_t comma3 = comma2 == std::string_view::npos ? comma2 : line.find(',', comma2 + 1);
    if (comma3 == std::string_view::npos) {
      WriteLog(context,
               "ApplyIniUpdates: skipped a line without four fields: ", TrimWhiteSpace(line), true,
               kWhite);
      continue;
    }
    // White space after the file's name goes, the name's own stays.
    std::string ini_path =
        std::string(TrimWhiteSpace(install_folder + "\\" + std::string(line.substr(0, comma1))));
    std::string_view name =
        std::string_view(ini_path).substr(std::min(ini_path.size(), install_folder.size() + 1));
    if (!IsIniPathInside(install_folder, name, ini_path)) {
      WriteLog(context,
               "Refused to change an INI file outside the game folder: ", line.substr(0, comma1),
               false, kRed);
      continue;
    }
    std::string_view section = TrimWhiteSpace(line.substr(comma1 + 1, comma2 - comma1 - 1));
    std::string_view key = TrimWhiteSpace(line.substr(comma2 + 1, comma3 - comma2 - 1));
    std::string_view value = TrimWhiteSpace(line.substr(comma3 + 1));
    ClearReadOnly(install_folder, ini_path);
    // The update goes on without the change, as the list has no way back;
    // the debug line names what was lost.
    Status written = WriteProfileString(HostPath(ini_path), section, key, value);
    if (!written.ok()) {
      WriteLog(context, "ApplyIniUpdates could not change an INI file: ", written.message(), true,
               kRed);
    }
  }
  DeleteFile(list_path).IgnoreError("a list left in \"temp\" is never read again");
}

void UpdateSourceArchive(AppContext& context, const std::string& install_folder,
                         const std::string& archive) {
  WriteLog(context, LoadMessage(context, kMsgExtractingFilesFrom) + " ", archive, false, kWhite);
  const std::string temp_path = install_folder + InTempFolder(archive);
  // Neither the folder "source" nor a copy of the archive in the game
  // folder may lead out of it through a link.
  for (const std::string& name : {std::string("source"), archive}) {
    if (LiesInsideFolder(HostPath(install_folder), HostPath(install_folder + name))) continue;
    WriteLog(context, kRefusedOutside, name, false, kRed);
    return;
  }
  int result = RunUnzip(context, {"unzip.exe", "-o", "-j", temp_path, "-d", "source"});
  if (result != 0) {
    WriteLogMessage(context, kMsgZipReadFailed, archive, false, kRed);
    WriteLog(context, std::to_string(result), "", true, kRed);
    WriteLog(context, "Unzip 2dasource return code: ", std::to_string(result), true, kRed);
  }

  const std::string kept_path = install_folder + "source\\" + archive;
  ClearReadOnly(install_folder, kept_path);
  bool copied = false;
  for (int attempt = 0; attempt < 4 && !copied; ++attempt) {
    if (attempt > 0) context.clock.Sleep(kRetryWaitMs);
    copied = CopyArchive(temp_path, kept_path);
  }
  // A copy of the archive in the installation folder itself goes to "source"
  // too; without one, the copy from "temp" is tried again.
  ClearReadOnly(install_folder, install_folder + archive);
  bool copied_again = CopyArchive(install_folder + archive, kept_path);
  for (int attempt = 0; attempt < 3 && !copied_again; ++attempt) {
    context.clock.Sleep(kRetryWaitMs);
    copied_again = CopyArchive(temp_path, kept_path);
  }

  if (copied || copied_again) {
    DeleteFile(HostPath(temp_path))
        .IgnoreError("an archive left in \"temp\" only takes room until the next update");
  } else {
    WriteLogMessage(context, kMsgFileCopyFailed, temp_path, false, kRed);
  }
}

}  // namespace ravelin
