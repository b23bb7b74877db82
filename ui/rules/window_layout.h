#pragma once

#include <cstdint>
#include <vector>

#include "core/user_interface.h"

namespace ravelin {

// A rectangle in a window's client pixels; right and bottom lie just outside.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The main window's client size, which never changes.
inline constexpr int32_t kWindowWidth = 618;
inline constexpr int32_t kWindowHeight = 447;

// The controls of the main window, by their ids.
inline constexpr int kUpdateButtonId = 1001;
inline constexpr int kCancelButtonId = 2;
inline constexpr int kLogId = 1002;
inline constexpr int kGameVersionLabelId = 1005;
inline constexpr int kMinimiseButtonId = 1006;
inline constexpr int kCloseButtonId = 1007;
inline constexpr int kScrollUpButtonId = 1008;
inline constexpr int kScrollDownButtonId = 1009;
inline constexpr int kScrollThumbId = 1010;
inline constexpr int kUpdaterVersionLabelId = 1012;
inline constexpr int kDefaultBackgroundId = 1014;
inline constexpr int kDetailBarId = 1016;
inline constexpr int kMainBarId = 1017;
// The two logo hot-spots have no id of their own.
inline constexpr int kNoControlId = 0;

enum class ControlKind {
  kLogView,
  kLinkLabel,
  kBarMeter,
  kHoverButton,
  kBitmapButton,  // the platform's push button showing a bitmap
  kScrollThumb,
  kPicture,
};

// One control of the main window: where it sits, in client pixels. A button
// that takes the size of one frame of its strip has the frame's usual size
// here (`sized_by_strip`); its top-left corner is fixed.
struct LayoutControl {
  int id = kNoControlId;
  ControlKind kind = ControlKind::kPicture;
  Rect rect;
  bool sized_by_strip = false;
};

// The main window's controls in the order its initialisation makes them:
// the log, the two version labels, the detail and main bars, Update,
// Cancel, minimise, close, the scroll buttons and thumb, the two logo
// hot-spots and the built-in background picture.
const std::vector<LayoutControl>& MainWindowLayout();
// The control `id` of the layout (the first hot-spot for kNoControlId).
const LayoutControl& LayoutOf(int id);
// The two logo hot-spots: the maker's game page and the publisher's page.
Rect MakerLogoHotSpot();
Rect PublisherLogoHotSpot();

// The grey outlines the window paints under its controls: its own edge,
// around the log and around the scroll column.
inline constexpr Rect kWindowOutline{0, 0, kWindowWidth, kWindowHeight};
inline constexpr Rect kLogOutline{21, 270, 580, 397};
inline constexpr Rect kScrollColumnOutline{579, 270, 601, 397};
inline constexpr Colour kOutlineColour = 0x808080;

// A press of the left button at `client_y` moves the window: the top 30
// pixels are its caption.
bool StartsWindowDrag(int32_t client_y);

// Where a background picture of `width` x `height` goes: centred on the
// window, and cropped on both sides when larger. The picture's top-left
// corner lands at (x, y); `width` x `height` of it is copied from its own
// top-left corner.
struct BackgroundCopy {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const BackgroundCopy&) const = default;
};
BackgroundCopy CentreBackground(int32_t width, int32_t height);

// The colours of a HoverButton, in the order its configuration takes them.
struct HoverButtonColours {
  Colour face = 0;
  Colour pressed_face = 0;
  Colour hover_face = 0;
  Colour text = 0;
  Colour hover_text = 0;
  Colour disabled_text = 0;
  Colour focus = 0;
  Colour border = 0;
  Colour hover_border = 0;
};
// The buttons' colours of the main window.
inline constexpr HoverButtonColours kColourSetA{0x010101, 0xC0C0C0, 0x808080, 0xFCAF00, 0x00FFFF,
                                                0x5A5A5A, 0xFFFFFF, 0x808080, 0xFFFFFF};

// The two progress bars' colours.
inline constexpr Colour kBarColour = 0x00FFFF;
inline constexpr Colour kBarBackgroundColour = 0x140000;
inline constexpr Colour kBarFrameColour = 0x808080;

// The scroll thumb's colours, normally and while it is dragged.
struct ScrollThumbColours {
  Colour track = 0;
  Colour frame = 0;
  Colour drag_frame = 0;
  Colour thumb = 0;
  Colour drag_thumb = 0;
  Colour outline = 0;
  Colour drag_outline = 0;
};
inline constexpr ScrollThumbColours kThumbColours{0x140000, 0x000000, 0x000000, 0x140000,
                                                  0x000000, 0x808080, 0xFFFFFF};

// The log's background, its default text colour, and the labels' colours
// (0xFFFFFF as a label's background lets the window show through).
inline constexpr Colour kLogBackgroundColour = 0x140000;
inline constexpr Colour kLogTextColour = 0xFFFFFF;
inline constexpr Colour kTransparentBackground = 0xFFFFFF;
inline constexpr Colour kLabelTextColour = 0xFFFFFF;

// A colour's red, green and blue, from 0x00BBGGRR.
inline constexpr int ColourRed(Colour colour) { return static_cast<int>(colour & 0xFF); }
inline constexpr int ColourGreen(Colour colour) { return static_cast<int>((colour >> 8) & 0xFF); }
inline constexpr int ColourBlue(Colour colour) { return static_cast<int>((colour >> 16) & 0xFF); }

}  // namespace ravelin
