/*
 * Writes one red line to the log, shown even while Debug is off, and returns false.
 */
#include "content/optional_content.h"

#include "core/event_log.h"

namespace ravelin {

bool CheckOptionalContent(AppContext& context, const std::string&) {
  WriteLog(context, "Optional content is not built yet.", "", false, kRed);
  return false;
}

}  // namespace ravelin
