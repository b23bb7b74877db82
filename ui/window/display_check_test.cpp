/*
 * Checks how ChooseDisplay decides from Qt's platform setting and the two display names whether
 * the window can start, and what it reports when it cannot. The probes for X and Wayland are
 * handed in as functions, so two fakes take the machine's place and the table gives the same
 * results on any computer. The last test calls the real probes, with names that lead to no
 * display.
 */
#include "ui/window/display_check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ravelin {
namespace {

// The displays of the fake machine: X ":0" and Wayland "wayland-0".
bool FakeX11(std::string_view display) { return display == ":0"; }
bool FakeWayland(std::string_view display) { return display == "wayland-0"; }

TEST(ChooseDisplayTest, TheWindowStartsOnlyWhereQtCanOpenItsDisplay) {
  struct Case {
    const char* qpa_platform;
    const char* x11;
    const char* wayland;
    bool usable;
    // What Qt must be told: empty when the setting already names a platform, when both displays
    // open, or when neither does.
    const char* platform;
  } cases[] = {
      // Qt's own choice: either display, and Qt told which when only one opens.
      {"", ":0", "", true, "xcb"},
      {"", ":0", "wayland-0", true, ""},
      {"", ":987", "wayland-0", true, "wayland"},
      {"", "", "wayland-0", true, "wayland"},
      {"", ":987", "", false, ""},
      {"", ":987", "wayland-9", false, ""},
      {"", "", "wayland-9", false, ""},
      // A platform asked for: its display must open; others need none.
      {"xcb", ":0", "", true, ""},
      {"xcb", ":987", "wayland-0", false, ""},
      {"wayland", ":0", "wayland-9", false, ""},
      {"wayland-egl", "", "wayland-0", true, ""},
      {"wayland;xcb", ":0", "wayland-9", true, ""},
      {"xcb:nograb;wayland", ":987", "wayland-0", true, ""},
      {"offscreen", ":987", "", true, ""},
      {"xcb;offscreen", ":987", "", true, ""},
  };
  // One usable entry is enough for a list: "wayland;xcb" with ":0" and "wayland-9" passes through
  // xcb although Wayland fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qpa_platform) + " / " + c.x11 + " / " + c.wayland);
    DisplayChoice choice = ChooseDisplay(
        {.qpa_platform = c.qpa_platform, .x11_display = c.x11, .wayland_display = c.wayland},
        FakeX11, FakeWayland);
    EXPECT_EQ(choice.usable, c.usable);
    EXPECT_EQ(choice.platform, c.platform);
    // A problem text goes with a failure alone; a usable display leaves it empty.
    EXPECT_EQ(choice.problem.empty(), c.usable);
  }
}

TEST(ChooseDisplayTest, TheProblemNamesTheDisplay) {
  // Both names fail here and the X one is reported; the Wayland name is reported below, where
  // DISPLAY is empty.
  EXPECT_EQ(
      ChooseDisplay({.qpa_platform = "", .x11_display = ":987", .wayland_display = "wayland-9"},
                    FakeX11, FakeWayland)
          .problem,
      "ravelin: the display named by DISPLAY (:987) could not be opened; the console is "
      "used");
  EXPECT_EQ(ChooseDisplay({.qpa_platform = "", .x11_display = "", .wayland_display = "wayland-9"},
                          FakeX11, FakeWayland)
                .problem,
            "ravelin: the display named by WAYLAND_DISPLAY (wayland-9) could not be opened; the "
            "console is used");
}

// The machine's own: no X server listens on display 987.
TEST(ChooseDisplayTest, AnXDisplayWithoutAServerCannotBeOpened) {
  EXPECT_FALSE(X11DisplayReachable(":987"));
  EXPECT_FALSE(X11DisplayReachable(""));
  EXPECT_FALSE(WaylandDisplayReachable(""));
}

}  // namespace
}  // namespace ravelin
