#include "patch/local_patch.h"

#include "core/event_log.h"

namespace ravelin {

bool FindLocalPatchFile(AppContext& context, const std::string&, std::string&, bool) {
  WriteLog(context, "The search for a local patch archive is not built yet.", "", false, kRed);
  return false;
}

}  // namespace ravelin

namespace ravelin {
bool IsPatchLibraryPresent(AppContext&) { return true; }
void ShowPatchNotes(AppContext&) {}
}  // namespace ravelin
