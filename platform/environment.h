#pragma once

#include <string_view>

namespace ravelin {

// The text of the environment variable `name`; empty when it is unset. The
// view stays valid until the variable is changed.
std::string_view EnvironmentValue(const char* name);

// Sets the environment variable `name` to `value` for this process and the
// programs it starts from now on.
void SetEnvironmentValue(const char* name, const char* value);

}  // namespace ravelin
