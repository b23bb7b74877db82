#pragma once

#include <string>

#include "core/app_context.h"

namespace ravelin {

// Offers the optional packages listed for the game's `language_name` and
// installs what the user accepts. The result tells whether that went well;
// the update run goes on either way.
bool CheckOptionalContent(AppContext& context, const std::string& language_name);

}  // namespace ravelin
