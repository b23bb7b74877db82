#include "selfupdate/uncompress_file.h"

#include "core/event_log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {

// Stand-in: copies instead of expanding.
int UncompressFile(AppContext&, const std::string& source, const std::string& destination) {
  std::string bytes;
  if (!ReadFileBytes(HostPath(source), bytes).ok()) return -1;
  if (!ReplaceFileContents(HostPath(destination), bytes).ok()) return -2;
  DeleteFile(HostPath(source));
  return static_cast<int>(bytes.size());
}

void LogLzError(AppContext& context, int code, const std::string& file) {
  WriteLog(context, "Failed to uncompress file: ", file + " " + std::to_string(code), false, kRed);
}

int ExpandWithRetry(AppContext& context, const std::string& source,
                    const std::string& destination) {
  int result = UncompressFile(context, source, destination);
  if (result < 0) LogLzError(context, result, source);
  return result;
}

}  // namespace ravelin
