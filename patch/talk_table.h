#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {
void UpdateTalkTable(AppContext& context, const std::string& language_name,
                     const std::string& install_folder, bool from_local_file);
}  // namespace ravelin
