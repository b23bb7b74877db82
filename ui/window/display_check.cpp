/*
 * Finds out whether a window can open by trying the displays the environment names, and words the
 * message for when none does. A platform list in the environment is followed in order; without one
 * both display kinds are tried. The probes are passed in as functions, so the choice itself can be
 * run without a real display.
 */
#include "ui/window/display_check.h"

#include <xcb/xcb.h>

#include <QDir>
#include <QLibrary>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/environment.h"

namespace ravelin {
namespace {

// The platforms of QT_QPA_PLATFORM ("name:options;name..."), in order.
std::vector<std::string_view> PlatformNames(std::string_view list) {
  // The names are views into `list`, so its text must outlive them. "wayland;xcb:opt" gives
  // "wayland" and "xcb"; empty entries are dropped.
  std::vector<std::string_view> names;
  while (!list.empty()) {
    size_t end = list.find(';');
    std::string_view entry = list.substr(0, end);
    entry = entry.substr(0, entry.find(':'));
    if (!entry.empty()) names.push_back(entry);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return names;
}

// Comparing the first seven characters also accepts longer names such as "wayland-egl".
bool IsWayland(std::string_view platform) { return platform.substr(0, 7) == "wayland"; }

std::string Problem(const DisplayEnvironment& environment) {
  std::string named;
  // DISPLAY is the one named when both variables are set, even if the Wayland display was tried
  // too.
  if (!environment.x11_display.empty()) {
    named = "the display named by DISPLAY (" + std::string(environment.x11_display) + ")";
  } else if (!environment.wayland_display.empty()) {
    named =
        "the display named by WAYLAND_DISPLAY (" + std::string(environment.wayland_display) + ")";
  } else {
    named = "no display";
  }
  return "ravelin: " + named + " could not be opened; the console is used";
}

}  // namespace

DisplayChoice ChooseDisplay(const DisplayEnvironment& environment,
                            bool (*reachable_x11)(std::string_view display),
                            bool (*reachable_wayland)(std::string_view display)) {
  DisplayChoice choice;
  std::vector<std::string_view> platforms = PlatformNames(environment.qpa_platform);
  if (!platforms.empty()) {
    for (std::string_view platform : platforms) {
      bool starts = platform == "xcb"     ? reachable_x11(environment.x11_display)
                    : IsWayland(platform) ? reachable_wayland(environment.wayland_display)
                                          : true;
      if (starts) {
        // `platform` stays empty here, since Qt reads the same list from the environment itself.
        choice.usable = true;
        return choice;
      }
    }
    choice.problem = Problem(environment);
    return choice;
  }
  // Both are tried even when the first opens, because Qt is told a platform only if exactly one
  // works; with both open the choice stays Qt's.
  const bool x11 = reachable_x11(environment.x11_display);
  const bool wayland = reachable_wayland(environment.wayland_display);
  choice.usable = x11 || wayland;
  if (x11 && !wayland) choice.platform = "xcb";
  if (wayland && !x11) choice.platform = "wayland";
  if (!choice.usable) choice.problem = Problem(environment);
  return choice;
}

DisplayChoice ChooseDisplay() {
  return ChooseDisplay({.qpa_platform = EnvironmentValue("QT_QPA_PLATFORM"),
                        .x11_display = EnvironmentValue("DISPLAY"),
                        .wayland_display = EnvironmentValue("WAYLAND_DISPLAY")},
                       X11DisplayReachable, WaylandDisplayReachable);
}

bool X11DisplayReachable(std::string_view display) {
  if (display.empty()) return false;
  // A string_view need not end in a null character, which the C call requires, so the name is
  // copied.
  const std::string name(display);
  xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
  // xcb_connect reports failure through the connection's error state rather than a null pointer.
  // It must be read before the disconnect frees the connection.
  const bool reached = xcb_connection_has_error(connection) == 0;
  // A connection that failed is freed the same way.
  xcb_disconnect(connection);
  return reached;
}

bool WaylandDisplayReachable(std::string_view display) {
  if (display.empty()) return false;
  QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  // Without Qt's own Wayland plugin a running Wayland display is of no use to the window, so no
  // connection is tried.
  if (platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty()) return false;
  // The client library is loaded only to look: the window's Qt loads its own.
  QLibrary library("wayland-client", 0);
  if (!library.load()) return false;
  using Connect = void* (*)(const char*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(library.resolve("wl_display_connect"));
  auto disconnect = reinterpret_cast<Disconnect>(library.resolve("wl_display_disconnect"));
  bool reached = false;
  // Both functions are required before connecting, as a connection could not be closed without the
  // second.
  if (connect != nullptr && disconnect != nullptr) {
    const std::string name(display);
    if (void* connection = connect(name.c_str())) {
      reached = true;
      disconnect(connection);
    }
  }
  // Unloading comes last because the two function pointers are valid only while the library is
  // loaded.
  library.unload();
  return reached;
}

}  // namespace ravelin
