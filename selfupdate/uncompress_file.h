#pragma once

// Stand-in until the SZDD expansion lands: the interface of the expansion
// that the self-update calls.

#include <string>

#include "core/app_context.h"

namespace ravelin {

int UncompressFile(AppContext& context, const std::string& source, const std::string& destination);
void LogLzError(AppContext& context, int code, const std::string& file);
int ExpandWithRetry(AppContext& context, const std::string& source, const std::string& destination);

}  // namespace ravelin
