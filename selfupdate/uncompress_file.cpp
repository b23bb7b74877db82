/*
 * Expands a compressed file and then deletes it, reporting the outcome as a byte count or a
 * negative code. Paths are first reduced to ones below the current folder, or taken as given below
 * a named folder; both ways meet in one helper that works through calls confined to that folder. A
 * failure leaves the source in place, so the retry loop can simply repeat the whole call, and it
 * logs a code only after the last try.
 */
#include "selfupdate/uncompress_file.h"

#include "core/event_log.h"
#include "core/message_ids.h"
#include "platform/confined_files.h"
#include "platform/files.h"
#include "platform/lz_expand.h"
#include "platform/paths.h"

namespace ravelin {

bool GameFolderRelative(const std::string& path, std::string& relative) {
  relative = HostPath(path);
  if (!relative.starts_with("/")) return true;
  std::string game_folder;
  std::string folder;
  // Only the folder part is resolved, so a link in the last component stays a link for the
  // confined calls to judge. The folder must exist, but the file itself need not.
  if (!CurrentFolder(game_folder).ok() || !ResolveRealPath(FolderOf(relative), folder).ok()) {
    return false;
  }
  // The added "/" keeps a sibling such as "/games/xq2" from passing as a folder below "/games/xq".
  if (folder != game_folder && !folder.starts_with(game_folder + "/")) return false;
  std::string name = relative.substr(relative.rfind('/') + 1);
  // With the game folder "/g", "/g/temp/a.exe" becomes "temp/a.exe" and "/g/a.exe" becomes
  // "a.exe".
  relative = folder == game_folder ? name : folder.substr(game_folder.size() + 1) + "/" + name;
  return true;
}

namespace {

// The expansion of `source` into `destination`, both below `folder`.
int64_t ExpandBeneath(const std::string& folder, const std::string& source,
                      const std::string& destination) {
  // A destination that is missing has no attribute to clear, and one that is
  // a link is replaced by the expansion.
  SetFileAttributesBeneath(folder, destination, kFileAttributeNormal)
      .IgnoreError("the expansion says when the destination cannot be written");
  int64_t result = LzExpandFileBeneath(folder, source, destination);
  // The expansion is whole; a source left behind is only clutter in "temp".
  if (result >= 0) {
    DeleteFileBeneath(folder, source).IgnoreError("a source left in \"temp\" is only clutter");
  }
  return result;
}

}  // namespace

int64_t UncompressFile(AppContext& context, const std::string& source,
                       const std::string& destination) {
  std::string host_source;
  std::string host_destination;
  WriteLog(context, "Decompressing file: ", source, true, kWhite);
  if (!GameFolderRelative(source, host_source)) return kLzErrorBadInHandle;
  if (!GameFolderRelative(destination, host_destination)) return kLzErrorBadOutHandle;
  return ExpandBeneath(".", host_source, host_destination);
}

int64_t UncompressFileIn(AppContext& context, const std::string& folder, const std::string& source,
                         const std::string& destination) {
  WriteLog(context, "Decompressing file: ", source, true, kWhite);
  return ExpandBeneath(folder, source, destination);
}

namespace {

// Null for a code without a name, which makes LogLzError print the number instead.
const char* LzErrorName(int64_t code) {
  switch (code) {
    case kLzErrorBadInHandle:
      return "LZERROR_BADINHANDLE";
    case kLzErrorBadOutHandle:
      return "LZERROR_BADOUTHANDLE";
    case kLzErrorRead:
      return "LZERROR_READ";
    case kLzErrorWrite:
      return "LZERROR_WRITE";
    case kLzErrorGlobalAlloc:
      return "LZERROR_GLOBALLOC";
    case kLzErrorGlobalLock:
      return "LZERROR_GLOBLOCK";
    default:
      return nullptr;
  }
}

}  // namespace

void LogLzError(AppContext& context, int64_t code, const std::string& file) {
  if (code >= 0) {
    WriteLog(context, "UncompressFile uncompressed successfully.", "", true, kWhite);
    return;
  }
  WriteLogMessage(context, kMsgUncompressFailed, file, false, kRed);
  const bool beta = context.install.BetaClientInstall;
  const char* name = LzErrorName(code);
  if (!name) {
    WriteLog(context, "Unknown LZ error ", std::to_string(code), !beta, kRed);
  } else if (code == kLzErrorBadOutHandle && !beta) {
    WriteLog(context, name, "", true, kWhite);
    WriteLogMessage(context, kMsgPatchFileWriteFailed, "", false, kRed);
  } else {
    WriteLog(context, name, "", !beta, kRed);
  }
}

int64_t ExpandWithRetry(AppContext& context, const std::string& source,
                        const std::string& destination) {
  static constexpr uint32_t kWaitsBeforeRetry[] = {500, 500, 1000};
  int64_t result = UncompressFile(context, source, destination);
  for (uint32_t wait : kWaitsBeforeRetry) {
    // Tested before the sleep, so a success never waits. The fourth result leaves the loop
    // untested, hence the check below it.
    if (result >= 0) return result;
    context.clock.Sleep(wait);
    result = UncompressFile(context, source, destination);
  }
  if (result < 0) LogLzError(context, result, source);
  return result;
}

}  // namespace ravelin
