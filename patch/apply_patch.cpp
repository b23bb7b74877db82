#include "patch/apply_patch.h"

#include <cstdio>
#include <limits>
#include <string_view>

#include "checksum/file_checksum.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "core/progress.h"
#include "install/install_path.h"
#include "patchengine/patch_api.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/updater_files.h"

namespace ravelin {
namespace {

// The library's interface (patchengine/patch_api.h), as every patch library
// the updater can load offers it: a callback that returns null to stop the
// run, the entry that applies a patch, and the entry that finishes an
// interrupted one.
using PatchLibraryCallback = RTPatchCallback;
using ApplyEntry = RTPatchApply32Function;
using FinishEntry = FinishInterruptedPatchFunction;
constexpr char kLibraryName[] = RAVELIN_PATCH_LIBRARY_NAME;
// The library the updater loads is the one its own update fetches.
static_assert(std::string_view(kLibraryName) == kPatchLibraryFile);

constexpr char kApplyEntry[] = "RTPatchApply32";
constexpr char kFinishEntry[] = "FinishInterruptedPatch";
constexpr char kExportFailedLine[] = "Failed to export RTPatchApply32@12 from Patchw32.dll";
// The length of the detail bar for one file. The library's progress numbers are put on the bar
// unscaled, so they are taken to run on this same scale.
constexpr int32_t kFileSteps = 32768;

// The notifications the updater tells apart: those of the library's
// interface, and those that other patch libraries of the same interface send
// (an invalid patch file or password, another disk, a restart needed, a file
// left for the restart).
enum PatchNotification : uint32_t {
  kNotifyError = kPatchNotifyError,
  kNotifyProgress = kPatchNotifyProgress,
  kNotifyFileCount = kPatchNotifyFileCount,
  kNotifyFile = kPatchNotifyFile,
  kNotifyFileDone = kPatchNotifyFileDone,
  kNotifyInvalidPatchFile = 13,
  kNotifyInvalidPatchFileToo = 14,
  kNotifyInvalidPassword = 15,
  kNotifyInvalidPasswordToo = 16,
  kNotifyNextDisk = 17,
  kNotifyNextDiskToo = 18,
  kNotifyRebootNeeded = 26,
  kNotifyDelayedFile = 28,
};

// The library's callback carries no pointer of the caller's, so the context
// of the patch under way is kept for the thread that called the library,
// which is the thread its callbacks arrive on.
thread_local AppContext* patching_context = nullptr;

// Sets the pointer for one library call and clears it on every way out, exceptions included. It
// clears to null and does not restore an earlier value, so scopes must not nest on one thread.
class PatchingContextScope {
 public:
  explicit PatchingContextScope(AppContext& context) { patching_context = &context; }
  ~PatchingContextScope() { patching_context = nullptr; }
  PatchingContextScope(const PatchingContextScope&) = delete;
  PatchingContextScope& operator=(const PatchingContextScope&) = delete;
};

// What the callback hands back to let the library go on: any address but
// null.
char go_on_marker;

// The library in the game folder, found whatever the letter case of its name.
std::string LibraryPath(const std::string& install_folder) {
  std::string folder = install_folder;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return HostPath(folder + kLibraryName);
}

// The folder as the library's command line takes it: one trailing separator
// removed, put back after a bare drive.
std::string CommandLineFolder(const std::string& install_folder) {
  // "C:\Game\" becomes "C:\Game". "C:\" first becomes "C:" and then gets its separator back, since
  // a bare "C:" means the current folder of that drive. A lone "/" is left alone by the size
  // check.
  std::string folder = install_folder;
  if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (!folder.empty() && folder.back() == ':') folder += '\\';
  return folder;
}

// A null parameter gives an empty text, because building a std::string from a null pointer is
// undefined.
std::string TextParameter(void* parameter) {
  return parameter == nullptr ? std::string() : std::string(static_cast<const char*>(parameter));
}

// The library passes a pointer to a 32-bit number, not the number itself. Null counts as 0, and
// values above 2147483647 are held there so that they don't turn negative in the signed progress
// functions.
int32_t NumberParameter(void* parameter) {
  if (parameter == nullptr) return 0;
  uint32_t value = *static_cast<const uint32_t*>(parameter);
  return value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(value);
}

// Acts on one notification; false asks the library to stop.
bool ActOnNotification(AppContext& context, uint32_t id, void* parameter) {
  PatchState& patch = context.patch;
  switch (id) {
    // Known notifications that need no action. They are listed so that the default branch logs
    // only unknown numbers, such as 0 or 27.
    case 1:
    case 2:
    case 4:
    case 9:
    case 10:
    case 11:
    case 12:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
      return true;
    case kNotifyError:
      ReportPatchError(context, TextParameter(parameter));
      return false;
    case kNotifyProgress:
      SetDetailProgressPosition(context, NumberParameter(parameter));
      return true;
    // Starts a new count: the total becomes the main bar's range and the basis of the title's
    // percentage, so the finished files and the last shown percentage start again from 0.
    case kNotifyFileCount: {
      int32_t count = NumberParameter(parameter);
      SetMainProgressRange(context, count);
      patch.PatchFileTotal = count;
      patch.PatchedFileCount = 0;
      patch.LastShownPatchPercent = 0;
      return true;
    }
    case kNotifyFile: {
      std::string name = TextParameter(parameter);
      WriteLog(context, LoadMessage(context, kMsgPatchingFile) + " ", name, false, kWhite);
      // Kept beyond this notification because ReportFileChecksum names this file if the library
      // later reports error 36.
      patch.CurrentPatchedFile = name;
      SetDetailProgressPosition(context, 0);
      return true;
    }
    case kNotifyFileDone:
      // Fills the bar whatever position was reported last, as a file may end without a final
      // progress report.
      SetDetailProgressPosition(context, kFileSteps);
      StepMainProgress(context);
      patch.PatchedFileCount++;
      return true;
    case kNotifyInvalidPatchFile:
    case kNotifyInvalidPatchFileToo:
      WriteLogMessage(context, kMsgPatchFileInvalid, TextParameter(parameter), false, kRed);
      WriteLogMessage(context, kMsgPatchFileMayBeCorrupted, "", false, kRed);
      return false;
    case kNotifyInvalidPassword:
    case kNotifyInvalidPasswordToo:
      WriteLogMessage(context, kMsgInvalidPassword, TextParameter(parameter), false, kRed);
      return false;
    // There is no further disk to offer, so the request is logged and the run stopped.
    case kNotifyNextDisk:
    case kNotifyNextDiskToo:
      WriteLogMessage(context, kMsgPatchAskedForNextDisk, TextParameter(parameter), false, kRed);
      return false;
    // Logged in red, but not a failure: the run goes on.
    case kNotifyRebootNeeded:
      WriteLogMessage(context, kMsgRebootToFinishPatch, TextParameter(parameter), false, kRed);
      return true;
    case kNotifyDelayedFile: {
      // Here the parameter points to a record whose first field is the pointer to the name, unlike
      // the other notifications, where it points to the text itself. Either pointer may be null,
      // which gives an empty name.
      const char* const* record = static_cast<const char* const*>(parameter);
      std::string name = record != nullptr && *record != nullptr ? *record : "";
      WriteLog(context, "Delayed patching peformed on the file (file in use): ", name, true, kRed);
      return true;
    }
    default:
      WriteLog(context, "Default Message ID from RTPatch: ", std::to_string(id), true, kRed);
      return true;
  }
}

// Puts the share of finished files into the window's title whenever its
// whole percentage grows.
void ShowPatchPercent(AppContext& context) {
  PatchState& patch = context.patch;
  if (patch.PatchFileTotal == 0) return;
  double percent = patch.PatchedFileCount * 100.0 / patch.PatchFileTotal;
  int32_t whole = static_cast<int32_t>(percent);
  if (whole <= patch.LastShownPatchPercent) return;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.0f", percent);
  context.ui.ShowWindowText(
      WindowText::kTitle,
      std::string("Ravelin") + " - " + shown + "%" + " " + LoadTableMessage(context, kMsgPatched),
      context.display_code_page);
  patch.LastShownPatchPercent = whole;
}

// The number after the first "ept" of `text`; 0 without digits, and a number
// too large for the table when the digits go on and on.
uint64_t ErrorNumberAfterMarker(const std::string& text, size_t marker) {
  uint64_t number = 0;
  // Starts behind the three letters of the marker and stops at the first character that is not a
  // digit, so "ept0036:" gives 36.
  for (size_t i = marker + 3; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once the number has reached 1000000, further digits are skipped. It can't overflow and wrap
    // round to a valid error number, and it stays far above the table's 37.
    if (number < 1000000) number = number * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return number;
}

void DeletePatchFile(const std::string& patch_file_name) {
  if (patch_file_name.empty()) return;
  DeleteFile(HostPath(patch_file_name))
      .IgnoreError("a patch file left in the game folder is applied by nothing");
}

}  // namespace

bool IsPatchLibraryTrusted(AppContext& context, const std::string& install_folder) {
  if (context.publisher_keys.empty()) return true;
  const std::string& expected = context.accepted_patch_library_checksum;
  std::string computed;
  if (ComputeFileChecksum(LibraryPath(install_folder), computed) != 1) {
    WriteLog(context, "Refused Patchw32.dll: ", "it cannot be read", false, kRed);
    return false;
  }
  if (expected.empty()) {
    WriteLog(context, "Refused Patchw32.dll: ", "no signed manifest named its checksum", false,
             kRed);
    return false;
  }
  if (computed != expected) {
    WriteLog(context,
             "Refused Patchw32.dll: ", "its checksum is not the one the signed manifest names",
             false, kRed);
    return false;
  }
  return true;
}

// The folder "C:\Game\" and the file "p.rtp" give "C:\Game" "p.rtp" -u with a space at the end.
// Neither name is checked for quotes here; ApplyPatch does that before it calls.
std::string PatchLibraryCommandLine(const std::string& install_folder,
                                    const std::string& patch_file_name) {
  return "\"" + CommandLineFolder(install_folder) + "\" \"" + patch_file_name + "\" -u ";
}

// True means that the patch file is done with and deleted, which covers an unknown result as well
// as a patch that was applied. False means that the file stays: a refused name, a library that
// can't be used, a busy folder or a stopped run.
bool ApplyPatch(AppContext& context, const std::string& install_folder,
                const std::string& patch_file_name) {
  // The command line quotes the folder and the file and has no escape for a
  // quote inside them: such a name would split into other words.
  for (const std::string* name : {&install_folder, &patch_file_name}) {
    if (name->find('"') == std::string::npos) continue;
    WriteLog(context, "The patch library cannot take a name that holds a double quote: ", *name,
             false, kRed);
    return false;
  }
  std::string command_line = PatchLibraryCommandLine(install_folder, patch_file_name);

  // A flag left over from an earlier abort would make the first callback stop this run.
  context.flags.AbortFlag = false;
  SetDetailProgressRange(context, kFileSteps);
  SetMainProgressPercent(context, 0);

  DynamicLibrary library;
  if (!library.Load(LibraryPath(install_folder)).ok()) {
    WriteLog(context, kExportFailedLine, "", true, kWhite);
    return false;
  }
  void* entry = nullptr;
  Status found = library.FindSymbol(kApplyEntry, entry);
  if (!found.ok()) {
    WriteLogMessage(context, kMsgPatchLibraryLinkFailed, found.message(), false, kRed);
    library.Unload();
    WriteLog(context, kExportFailedLine, "", true, kWhite);
    return false;
  }

  uint32_t result;
  {
    // The context is in place only while the library runs, since callbacks arrive only during the
    // call.
    PatchingContextScope scope(context);
    result = reinterpret_cast<ApplyEntry>(entry)(command_line.c_str(), PatchCallback, 1);
  }
  // From here on the entry pointer is invalid; only the result is still used.
  library.Unload();

  switch (result) {
    case kPatchApplied:
      WriteLog(context, LoadMessage(context, kMsgPatchFileApplied), "", false, kWhite);
      DeletePatchFile(patch_file_name);
      return true;
    case kPatchFolderInUse:
      WriteLogMessage(context, kMsgPatchLibraryBusy, "", false, kRed);
      return false;
    // Adds no line of its own: the notifications that stop a run log their reason when they
    // arrive.
    case kPatchStopped:
      return false;
    default:
      WriteLogMessage(context, kMsgPatchUnknownResult, std::to_string(result), false, kRed);
      DeletePatchFile(patch_file_name);
      return true;
  }
}

// Null tells the library to stop, any other address to go on. Without a context on this thread
// there is nothing to report to, so the answer is to stop.
void* PatchCallback(uint32_t id, void* parameter) {
  AppContext* context = patching_context;
  if (context == nullptr) return nullptr;
  bool go_on = ActOnNotification(*context, id, parameter);
  ShowPatchPercent(*context);
  // Looked at after the notification has been handled, so an abort loses no log line or file
  // count. It can turn going on into stopping, never the reverse.
  if (context->flags.AbortFlag) go_on = false;
  return go_on ? &go_on_marker : nullptr;
}

// Finds the error number behind "ept" in the library's text and logs the message that belongs to
// it. A text without the marker or without digits counts as 0 and, like a number above 37, is
// logged whole under the general failure message.
void ReportPatchError(AppContext& context, const std::string& text) {
  size_t marker = text.find("ept");
  uint64_t number = marker == std::string::npos ? 0 : ErrorNumberAfterMarker(text, marker);
  if (number < 1 || number > 37) {
    WriteLogMessage(context, kMsgPatchApplyFailed, text, false, kRed);
    return;
  }
  // The messages for errors 1 to 37 must have consecutive ids in this order: error 1 gives
  // kMsgIllegalInputOption itself, error 9 the id 8 above it.
  WriteLogMessage(context, kMsgIllegalInputOption - 1 + static_cast<int>(number), "", false, kRed);
  if (number == 9) WriteLogMessage(context, kMsgPatchFileMayBeCorrupted, "", false, kRed);
  if (number == 36) ReportFileChecksum(context);
}

// Logs the path, size and checksum of the file being patched, to show which version of it the
// patch met. The name is the one that kNotifyFile stored last.
void ReportFileChecksum(AppContext& context) {
  std::string folder;
  ResolveInstallPath(context, folder, /*allow_write=*/true, /*quiet=*/false);
  std::string path = folder + "\\" + context.patch.CurrentPatchedFile;
  WriteLog(context, path, "", false, kRed);
  uint64_t size = 0;
  std::string host = HostPath(path);
  // A missing file gets no size line; the checksum step below still runs and reports its own
  // failure.
  if (PathExists(host) && GetFileSize(host, size).ok())
    WriteLogMessage(context, kMsgFileSize, std::to_string(size), false, kRed);
  std::string checksum;
  if (ComputeFileChecksum(path, checksum) == 1) {
    WriteLogMessage(context, kMsgFileChecksum, checksum, false, kRed);
  } else {
    WriteLog(context, "Unable to determine checksum for file: ", path, true, kRed);
  }
}

bool FinishInterruptedPatchRun(AppContext& context, const std::string& install_folder) {
  std::string path = LibraryPath(install_folder);
  if (!PathExists(path)) return true;
  if (!context.publisher_keys.empty() && context.accepted_patch_library_checksum.empty()) {
    WriteDebugLog(context, "Patchw32.dll is not loaded before a signed manifest names it: ", path);
    return true;
  }
  if (!IsPatchLibraryTrusted(context, install_folder)) return true;
  DynamicLibrary library;
  FinishEntry finish = nullptr;
  if (library.Load(path).ok()) finish = library.FindFunction<FinishEntry>(kFinishEntry);
  if (finish == nullptr) {
    WriteLog(context, "Patchw32.dll cannot finish an interrupted patch: ", path, true, kRed);
    return true;
  }
  std::string folder = CommandLineFolder(install_folder);
  uint32_t result = finish(folder.c_str());
  library.Unload();
  if (result == 0) return true;
  if (result == kPatchFolderInUse) {
    WriteLog(context, "Another run of Patchw32.dll is patching the game folder.", "", true, kWhite);
    return true;
  }
  WriteLog(context, "A game update that was stopped midway could not be finished or undone.", "",
           false, kRed);
  ReportPatchError(context, "ept" + std::to_string(result));
  return false;
}

}  // namespace ravelin
