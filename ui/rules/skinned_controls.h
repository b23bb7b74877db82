#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/rules/window_layout.h"

namespace ravelin {

// ---- HoverButton ----

// How a HoverButton looks: its colours, its border, and how its face is
// made (Style).
struct HoverButtonConfig {
  HoverButtonColours colours;
  int32_t border_width = 0;  // rings of border in pixels; 0: none
  bool bevelled = false;     // 3D edges and a dotted focus rectangle
  bool show_focus = false;
  // 0 plain, 1 a box with a triangle pointing up, 2 one pointing down,
  // 3 the bitmap strip, 4 a cross.
  int32_t style = 0;
  bool auto_repeat = false;
};

inline constexpr int32_t kPlainStyle = 0;
inline constexpr int32_t kUpTriangleStyle = 1;
inline constexpr int32_t kDownTriangleStyle = 2;
inline constexpr int32_t kStripStyle = 3;
inline constexpr int32_t kCrossStyle = 4;

// The main window's buttons: Update and Cancel with a one-pixel border and
// a focus frame, the scroll buttons without either, repeating.
HoverButtonConfig PushButtonConfig();
HoverButtonConfig ScrollButtonConfig();

struct HoverButtonState {
  bool hovering = false;
  bool pressed = false;
  bool focused = false;
  bool disabled = false;
  // The focus came with the keyboard (Tab): a strip button that shows its
  // focus then draws a dotted rectangle inside, since its strip has no
  // focus look of its own and a player moving with Tab must see where it is.
  bool keyboard_focus = false;
};

// The flag of a palette-relative colour, as the bevels use.
inline constexpr Colour kPaletteRelative = 0x02000000;

// One step of a button's picture. A drawing carries them out in order.
struct DrawOperation {
  enum class Kind {
    kLine,        // from (rect.left, rect.top) to (rect.right, rect.bottom), one
                  // pixel wide; the end point is not painted
    kFill,        // rect, solid
    kStripFrame,  // frame `frame` of the strip (0 normal, 1 pressed, 2 hover)
                  // copied unscaled to the button's top-left corner
    kCaption,     // the caption centred on one line in rect, transparent
    kFocusRect,   // a dotted focus rectangle on rect
  };
  Kind kind = Kind::kFill;
  Rect rect;
  Colour colour = 0;
  int frame = 0;
  bool operator==(const DrawOperation&) const = default;
};

// The whole picture of a HoverButton of `rect` (its client rectangle) in
// `state`; `has_caption` tells whether its text is not empty.
std::vector<DrawOperation> HoverButtonDrawing(const Rect& rect, const HoverButtonState& state,
                                              const HoverButtonConfig& config, bool has_caption);

// Holding a repeating button: the repeat timer ticks every 60 ms from the
// press, and the first tick sends nothing, so the command comes at about
// 120 ms, then every 60 ms, and once more with the click on release.
inline constexpr int kAutoRepeatIntervalMs = 60;
// The pointer's position is checked this often while a button shows its
// hover look; outside, the look ends.
inline constexpr int kHoverCheckIntervalMs = 100;

// ---- ScrollThumb ----

// Where the thumb stands on a track of `track_height` pixels for a log of
// `range` lines centred on line `position`, `page` lines a page. An empty
// log (`range` 0 or less) shows the thumb over the whole track.
struct ThumbGeometry {
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t half = 0;
  bool operator==(const ThumbGeometry&) const = default;
};
ThumbGeometry ThumbPlacement(int32_t track_height, int32_t range, int32_t position, int32_t page,
                             bool bitmap_mode);
// The same thumb centred at the pointer's `y` while it is dragged.
ThumbGeometry ThumbAtPointer(int32_t track_height, int32_t y, int32_t range, int32_t page,
                             bool bitmap_mode);

// One copy from the thumb's strip in bitmap mode: frame 0 is the top cap,
// 1 the middle piece, 2 the bottom cap; `height` rows of it go to row `y`.
struct ThumbPiece {
  int frame = 0;
  int32_t y = 0;
  int32_t height = 0;
  bool operator==(const ThumbPiece&) const = default;
};
std::vector<ThumbPiece> ThumbBitmapPieces(const ThumbGeometry& thumb, int32_t frame_height);

// Dragging the thumb. The log line under the pointer's `y` on the track is
// the target; the log scrolls by the lines between the target and the line
// that is now the centre of its page.
// The press on the thumb.
int32_t ThumbPressScroll(int32_t y, int32_t track_height, int32_t range, int32_t page,
                         int32_t first_visible_line);
// A move while dragging: the target stops half a page before the log's end.
int32_t ThumbMoveScroll(int32_t y, int32_t track_height, int32_t range, int32_t page,
                        int32_t first_visible_line, int32_t line_count);
// The thumb's position once the log has scrolled: the centre of the page.
int32_t ThumbPageCentre(int32_t page, int32_t first_visible_line);

// ---- BarMeter ----

// The picture of a bar of `width` x `height` pixels. The bar fills
// width x position / (upper - lower) pixels (truncated), framed; the column
// just after the fill is left unpainted, the rest is background. Equal
// bounds show only background.
struct BarPicture {
  int32_t fill = 0;
  Rect background;  // empty when the fill reaches the right edge
  bool has_bar = false;
  Rect frame;  // the one-pixel frame around the fill, when has_bar
  Rect bar;    // inside the frame, when has_bar
  bool operator==(const BarPicture&) const = default;
};
BarPicture BarMeterPicture(int32_t width, int32_t height, const ProgressBarState& state);

// ---- LinkLabel ----

enum class TextAlignment { kLeft, kCentre, kRight };
// A label fitted to its text of `text_width` x `text_height`: `rect` (in
// its parent's pixels) shrinks or grows to the text, about its centre when
// centred that way, else from its left (or right) and top edges.
Rect FitLabelToText(const Rect& rect, int32_t text_width, int32_t text_height,
                    TextAlignment horizontal, bool centred_vertically);

}  // namespace ravelin
