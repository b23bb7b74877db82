#pragma once

#include "core/app_context.h"
#include "ui/rules/window_settings.h"

namespace ravelin {

// The window's settings in the registry: the values under the updater's
// settings key of the game `context` found, read and written as every other
// setting of the updater is.
class RegistryWindowSettings : public WindowSettings {
 public:
  explicit RegistryWindowSettings(AppContext& context) : context_(context) {}

  std::optional<std::string> Read(std::string_view name) override;
  bool Write(std::string_view name, std::string_view value) override;

 private:
  AppContext& context_;
};

}  // namespace ravelin
