#include "net/connection.h"

#include "core/event_log.h"

namespace ravelin {

int IsUserInternetConnected(AppContext& context) {
  WriteLog(context, "The connection test is not built yet.", "", false, kRed);
  return 0;
}

}  // namespace ravelin
