#include "selfupdate/self_update.h"

#include "core/event_log.h"

namespace ravelin {

bool PatchUpdateAutopatcher(AppContext& context, const std::string&) {
  WriteLog(context, "The updater's own update is not built yet.", "", false, kRed);
  return false;
}

}  // namespace ravelin
