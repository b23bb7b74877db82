#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// What the environment says about the display the window would use.
struct DisplayEnvironment {
  std::string_view qpa_platform;     // QT_QPA_PLATFORM
  std::string_view x11_display;      // DISPLAY
  std::string_view wayland_display;  // WAYLAND_DISPLAY
};

// Whether the window can start, decided before Qt is started (Qt ends the
// process when it cannot open the display it chose).
struct DisplayChoice {
  bool usable = false;
  // The platform Qt is to use ("-platform"), or empty for Qt's own choice.
  std::string platform;
  // When not usable: the line for the error stream, without its line end.
  std::string problem;
};

// Opens each display the environment names, and closes it again:
// - QT_QPA_PLATFORM set: Qt uses the first of its platforms that starts;
//   "xcb" needs the X display of DISPLAY and "wayland" the Wayland display
//   of WAYLAND_DISPLAY with Qt's Wayland platform installed, any other
//   platform (offscreen, a frame buffer) is taken as it is;
// - otherwise the X display of DISPLAY, or else the Wayland one; when only
//   one of them opens, Qt is told to use that one.
// `reachable_x11` and `reachable_wayland` open a display by its name.
DisplayChoice ChooseDisplay(const DisplayEnvironment& environment,
                            bool (*reachable_x11)(std::string_view display),
                            bool (*reachable_wayland)(std::string_view display));
// The same with the machine's displays and the process's environment.
DisplayChoice ChooseDisplay();

// True when an X display of that name (empty: none) accepts a connection.
bool X11DisplayReachable(std::string_view display);
// True when Qt's Wayland platform is installed and a Wayland display of
// that name (empty: none) accepts a connection.
bool WaylandDisplayReachable(std::string_view display);

}  // namespace ravelin
