#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravelin {

// The updater's own settings that the window reads and writes: its
// placement, its skin and the two settings of its menu. Text values under
// the updater's settings key; the driver gives the window the registry's.
// Callable from the main thread.
class WindowSettings {
 public:
  virtual ~WindowSettings() = default;

  // The value called `name`, or nothing when it is missing or cannot be read.
  virtual std::optional<std::string> Read(std::string_view name) = 0;
  // Stores `value` as `name`; false when it could not be written (the
  // setting then keeps what it had).
  virtual bool Write(std::string_view name, std::string_view value) = 0;
};

}  // namespace ravelin
