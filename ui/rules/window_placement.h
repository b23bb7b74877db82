#pragma once

#include <cstdint>
#include <string>

#include "core/app_context.h"
#include "ui/rules/window_layout.h"
#include "ui/rules/window_settings.h"

namespace ravelin {

// Where the window was last, as its settings keep it. The size is always
// the window's own: a stored "Window Size" is read but never used.
struct WindowPlacement {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = kWindowWidth;
  int32_t height = kWindowHeight;
  bool operator==(const WindowPlacement&) const = default;
};

// The stored placement: "Window Position" as "x,y", each number read as the
// C library's decimal conversion does (leading blanks and a sign, digits up
// to the first other character; 0 when there are none, a number past 32 bits
// stops at its limit); a missing value is 0,0.
WindowPlacement LoadWindowPlacement(WindowSettings& settings);

// What the window does with its stored placement on the screen's
// `work_area`: moves there when the whole window fits in it, else centres
// itself on it.
struct PlacementDecision {
  bool centre = false;
  WindowPlacement placement;  // where it goes when not centred
  bool operator==(const PlacementDecision&) const = default;
};
// Loads the placement, tells its four values in debug lines ("Left = ",
// "Top = ", "Width = ", "Height = ") and decides.
PlacementDecision RestoreWindowPlacement(AppContext& context, WindowSettings& settings,
                                         const Rect& work_area);
// The top-left corner of the window centred on `work_area`.
WindowPlacement CentredOn(const Rect& work_area);

// The two texts the window's placement is stored as.
struct PlacementTexts {
  std::string position;  // "Window Position": "x,y"
  std::string size;      // "Window Size": "width,height"
  bool operator==(const PlacementTexts&) const = default;
};
PlacementTexts PlacementTextsOf(const WindowPlacement& placement);
// Stores the window's normal placement in its settings; a value that cannot
// be written keeps what it had.
void SaveWindowPlacement(WindowSettings& settings, const WindowPlacement& placement);

}  // namespace ravelin
