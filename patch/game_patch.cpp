#include "patch/game_patch.h"

#include "core/event_log.h"

namespace ravelin {

bool PatchUpdateGame(AppContext& context, const std::string&, const std::string&, bool) {
  WriteLog(context, "The game patch is not built yet.", "", false, kRed);
  return false;
}

}  // namespace ravelin
