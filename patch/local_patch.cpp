#include "patch/local_patch.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/language.h"
#include "install/registry_access.h"
#include "manifest/game_manifest.h"
#include "manifest/manifest_syntax.h"
#include "net/download_steps.h"
#include "patch/placement.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/updater_files.h"

namespace ravelin {
namespace {

constexpr uint32_t kCopyRetryWaitMs = 500;
constexpr int kCopyAttempts = 3;

// Every occurrence of `marker` in `text` replaced by `value`.
void ReplaceAll(std::string& text, std::string_view marker, std::string_view value) {
  for (size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

// The greatest name, byte by byte, among the regular files of the game folder
// that match `pattern`; empty when there is none. A name with "\" is passed
// over: the game's own platform has no such names, and here the "\" would be
// read as a separator and lead elsewhere.
std::string GreatestMatchingArchive(const std::string& pattern) {
  std::string greatest;
  for (const FoundFile& found : FindFiles(pattern)) {
    if (found.is_folder || found.name.find('\\') != std::string::npos) continue;
    FileKind kind = FileKind::kOther;
    if (!GetFileKind(found.name, kind).ok() || kind != FileKind::kFile) continue;
    if (greatest.empty() || found.name > greatest) greatest = found.name;
  }
  return greatest;
}

// Asks whether to go on when the drive holds less than three times the
// archive. False when the user declines.
bool EnoughSpaceOrGoOn(AppContext& context, const std::string& archive) {
  uint64_t size = 0;
  // The archive was just found; one that went meanwhile needs no room.
  GetFileSize(archive, size).IgnoreError("a size not read counts as 0 bytes");
  float needed = DownloadSizeUnits(size) * 3.0f;
  uint64_t free_megabytes = 0;
  if (!FreeMegabytesOfCurrentDrive(free_megabytes)) return true;
  if (!(static_cast<float>(free_megabytes) < needed)) return true;

  char needed_text[64];
  char free_text[32];
  std::snprintf(needed_text, sizeof needed_text, "%.0f", static_cast<double>(needed));
  // Precision 0 prints nothing at all for 0 MB.
  std::snprintf(free_text, sizeof free_text, "%.0" PRIu64, free_megabytes);
  std::string text = LoadTableMessage(context, kMsgLowDiskSpaceQuestion);
  ReplaceAll(text, "XXX", needed_text);
  ReplaceAll(text, "YYY", free_text);
  MessageBoxAnswer answer =
      context.ui.ShowMessageBox(text, LoadBaseMessage(kMsgLowDiskSpaceCaption),
                                context.display_code_page, MessageBoxButtons::kOkCancel);
  return answer != MessageBoxAnswer::kCancel;
}

// Copies the archive into "temp" under its own name, in three tries.
void CopyIntoTemp(AppContext& context, const std::string& archive) {
  const std::string target = InTempFolder(archive);
  SetFileAttributes(HostPath(kTempFolder), kFileAttributeNormal)
      .IgnoreError("the copy below says when \"temp\" cannot take the archive");
  SetFileAttributes(HostPath(target), kFileAttributeNormal)
      .IgnoreError("no earlier copy, or the copy below says why it cannot replace it");
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    if (CopyFile(archive, HostPath(target)).ok()) return;
    if (attempt < kCopyAttempts) context.clock.Sleep(kCopyRetryWaitMs);
  }
  // The line and the box name the copy "temp/" and its name.
  ReportCopyFailure(context, std::string(kTempFolder) + "/" + archive);
}

}  // namespace

// True means that a matching archive was found, not that its copy reached "temp"; after a true
// result the caller has to look at AbortFlag as well. `file_name` is left as it was when the
// registry or the talk table cannot be read, and is empty when nothing matches.
bool FindLocalPatchFile(AppContext& context, const std::string& version_text,
                        std::string& file_name, bool check_only) {
  std::string install_folder;
  if (!ReadRegString(context, context.install.GameRegistryKey, "Path", install_folder)) {
    WriteLog(context, "FindLocalPatchFile - Unable to get install directory from registry.", "",
             true, kRed);
    return false;
  }
  install_folder += "\\";
  uint32_t language = 0;
  if (!ReadTalkTableLanguage(context, install_folder, language)) {
    WriteLog(context, "FindLocalPatchFile - Unable to get language setting from talk table.", "",
             true, kRed);
    return false;
  }
  std::string language_word;
  // The talk table has been read by now even for a server, so an unreadable one ends the search
  // there too.
  if (context.install.ServerOnlyInstall) {
    language_word = "server";
  } else {
    GetLanguageName(context, language, language_word);
  }
  // Version 1.03 of an English game gives "xq_pc_english_from103*.zip", which matches
  // "xq_pc_english_from103_to104.zip". With a "_to105" archive beside it, that one is the greater
  // name and wins.
  const std::string pattern =
      LowerCaseManifest("XQ_" + GetEditionTag(context) + "_" + language_word + "_from" +
                        VersionDigits(version_text) + "*.zip");
  file_name = GreatestMatchingArchive(pattern);
  if (file_name.empty()) return false;
  // A mere check ends before the question and the copy, so it leaves "temp" and AbortFlag
  // untouched.
  if (check_only) return true;

  if (!EnoughSpaceOrGoOn(context, file_name)) {
    WriteLogMessage(context, kMsgPatchDiskFull, "", false, kRed);
    context.flags.AbortFlag = true;
    return true;
  }
  CopyIntoTemp(context, file_name);
  return true;
}

bool IsPatchLibraryPresent(AppContext& context) {
  if (PathExists(HostPath(kPatchLibraryFile))) return true;
  WriteLogMessage(context, kMsgPatchLibraryNotFound, "", false, kWhite);
  return false;
}

// "Patch 1.04\nBetter maps.\n" gives the caption "Patch 1.04" and the text "Better maps.\r\n". A
// missing or unreadable file shows no box, while an empty one shows a box without caption or text.
void ShowPatchNotes(AppContext& context) {
  const std::string path = HostPath("patch.txt");
  if (!PathExists(path)) return;
  std::string contents;
  if (!ReadFileBytes(path, contents).ok()) return;

  std::string caption;
  std::string text;
  bool first = true;
  size_t at = 0;
  while (at < contents.size()) {
    size_t end = contents.find('\n', at);
    // A last line without a line break still counts; `at` then passes the end and stops the loop.
    if (end == std::string::npos) end = contents.size();
    std::string_view line = std::string_view(contents).substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (first) {
      caption = line;
      first = false;
    } else {
      text.append(line).append("\r\n");
    }
  }
  context.ui.ShowMessageBox(text, caption, context.display_code_page, MessageBoxButtons::kOk);
}

}  // namespace ravelin
