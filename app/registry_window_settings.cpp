/*
 * Looks the settings key up anew through the context on each call, and turns a failed read into
 * nullopt instead of an empty string.
 */
#include "app/registry_window_settings.h"

#include "install/registry_access.h"

namespace ravelin {

std::optional<std::string> RegistryWindowSettings::Read(std::string_view name) {
  std::string value;
  if (!ReadRegString(context_, SettingsKey(context_), name, value)) return std::nullopt;
  return value;
}

bool RegistryWindowSettings::Write(std::string_view name, std::string_view value) {
  return WriteRegString(context_, SettingsKey(context_), name, value);
}

}  // namespace ravelin
