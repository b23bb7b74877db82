#include "patch/talk_table.h"

namespace ravelin {
void UpdateTalkTable(AppContext&, const std::string&, const std::string&, bool) {}
}  // namespace ravelin
