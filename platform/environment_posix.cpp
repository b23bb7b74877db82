/*
 * Reads and sets the process's environment variables through the C library, giving empty text for
 * unset ones.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace ravelin {

std::string_view EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void SetEnvironmentValue(const char* name, const char* value) {
  setenv(name, value, /*overwrite=*/1);
}

}  // namespace ravelin
