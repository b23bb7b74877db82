/*
 * Turns the state of hand-drawn controls into plain values for a painter: a list of drawing steps
 * for a button, and rectangles, positions and scroll distances for a scroll thumb, a bar and a
 * label. Button steps are gathered in a Picture in painting order, so a later step covers an
 * earlier one and the order of calls matters. The thumb is placed by turning a log position into a
 * track pixel, and dragging it turns the pixel back into a line. Nothing here keeps state between
 * calls.
 */
#include "ui/rules/skinned_controls.h"

#include <algorithm>
#include <cstdlib>

namespace ravelin {

namespace {

using Kind = DrawOperation::Kind;

// Edges may meet or cross on a small rectangle, as there is no check: 10 x 8 shrunk by 4 gives {4,
// 4, 6, 4}, which has no height.
Rect Shrunk(const Rect& rect, int32_t by) {
  return {rect.left + by, rect.top + by, rect.right - by, rect.bottom - by};
}

Rect Moved(const Rect& rect, int32_t across, int32_t down) {
  return {rect.left + across, rect.top + down, rect.right + across, rect.bottom + down};
}

// Collects the operations of one button's picture.
class Picture {
 public:
  // Keeps a reference, so the configuration must outlive the Picture.
  Picture(const HoverButtonConfig& config) : config_(config) {}

  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Colour colour) {
    operations_.push_back({Kind::kLine, {x1, y1, x2, y2}, colour, 0});
  }
  void Fill(const Rect& rect, Colour colour) { operations_.push_back({Kind::kFill, rect, colour}); }
  void StripFrame(int frame) { operations_.push_back({Kind::kStripFrame, {}, 0, frame}); }
  void Caption(const Rect& rect, Colour colour) {
    operations_.push_back({Kind::kCaption, rect, colour});
  }
  void FocusRect(const Rect& rect) { operations_.push_back({Kind::kFocusRect, rect, 0}); }

  // One ring: its top, left, bottom and right lines in their colours.
  void Ring(const Rect& r, Colour top, Colour left, Colour bottom, Colour right) {
    // A line's end point is not painted, so the top line stops at column right - 1 and the left
    // line at row bottom - 1. The other two start one pixel in, which leaves the top-right corner
    // in the top colour and the bottom-left corner in the left colour.
    Line(r.left, r.top, r.right, r.top, top);
    Line(r.left, r.top, r.left, r.bottom, left);
    Line(r.left + 1, r.bottom - 1, r.right, r.bottom - 1, bottom);
    Line(r.right - 1, r.top + 1, r.right - 1, r.bottom, right);
  }

  // The sign of the width is dropped, so a negated border width gives the same rings and 0 gives
  // none.
  void Frame(Rect rect, int32_t width, Colour colour) {
    for (int32_t ring = 0; ring < std::abs(width); ++ring) {
      Ring(rect, colour, colour, colour, colour);
      rect = Shrunk(rect, 1);
    }
  }

  // A positive width looks raised, with light top and left edges, a negative one sunken. Shades
  // fade inwards by integer division: ring 0 has levels 255 and 127, ring 1 has 223 and 85.
  void Bevel(Rect rect, int32_t width) {
    int32_t rings = std::abs(width);
    for (int32_t ring = 0; ring < rings; ++ring) {
      Colour light = Grey(63 / (ring + 1) + 192);
      Colour dark = Grey(255 / (ring + 2));
      // A single ring takes fixed white and grey, without the palette flag.
      if (rings == 1) {
        light = 0xFFFFFF;
        dark = 0x808080;
      }
      if (width >= 0) {
        Ring(rect, light, light, dark, dark);
      } else {
        // In a sunken bevel of two or more rings, the last ring closes with a nearly black bottom
        // and right edge instead of a light one.
        bool innermost = rings >= 2 && ring == rings - 1;
        Colour bottom_right = innermost ? 0x010101 : light;
        Ring(rect, dark, dark, bottom_right, bottom_right);
      }
      rect = Shrunk(rect, 1);
    }
  }

  void Glyph(const Rect& rect) {
    Rect r = Shrunk(rect, 2);
    Colour colour = config_.colours.text;
    switch (config_.style) {
      case kUpTriangleStyle:
      case kDownTriangleStyle:
        Line(r.left, r.top, r.right, r.top, colour);
        // Runs to right + 1 because the end point is not painted; this way the bottom-right corner
        // of the box is.
        Line(r.left, r.bottom, r.right + 1, r.bottom, colour);
        Line(r.right, r.top, r.right, r.bottom, colour);
        Line(r.left, r.top, r.left, r.bottom, colour);
        // Each row loses one pixel at either side. For an 18 x 18 button the box is {2, 2, 16,
        // 16}, and the upward triangle narrows from columns 3 to 15 in row 15 to columns 8 to 10
        // in row 10.
        for (int32_t k = 1; k <= 6; ++k) {
          int32_t y = config_.style == kUpTriangleStyle ? r.bottom - k : r.top + k - 1;
          Line(r.left + k, y, r.right - k + 1, y, colour);
        }
        break;
      case kCrossStyle:
        Line(r.left, r.top, r.right, r.bottom, colour);
        Line(r.right, r.top, r.left, r.bottom, colour);
        break;
      default:
        break;
    }
  }

  // The face in `face` (the normal or pressed look), from the strip's
  // `strip_frame` in the strip style.
  void Face(const Rect& rect, Colour face, int strip_frame) {
    if (config_.style == kStripStyle) {
      StripFrame(strip_frame);
      return;
    }
    Fill(rect, face);
    if (config_.style != kPlainStyle) Glyph(rect);
  }

  std::vector<DrawOperation> Take() { return std::move(operations_); }

 private:
  static Colour Grey(int32_t level) {
    // The multiplication copies the level into all three colour bytes, 127 becoming 0x7F7F7F. The
    // level must stay within 0 to 255, or it would carry into the flag's byte.
    return kPaletteRelative | static_cast<Colour>(level) * 0x010101u;
  }

  const HoverButtonConfig& config_;
  std::vector<DrawOperation> operations_;
};

}  // namespace

// The strip style draws no frame, so the border width of 1 shows once a caller changes the style.
HoverButtonConfig PushButtonConfig() { return {kColourSetA, 1, false, true, kStripStyle, false}; }

HoverButtonConfig ScrollButtonConfig() { return {kColourSetA, 0, false, false, kStripStyle, true}; }

std::vector<DrawOperation> HoverButtonDrawing(const Rect& rect, const HoverButtonState& state,
                                              const HoverButtonConfig& config, bool has_caption) {
  const HoverButtonColours& colours = config.colours;
  Picture picture(config);
  Rect inner = Shrunk(rect, 4);

  // No face is queued here while the button is pressed; the pressed face comes from the focused
  // block below.
  if (state.hovering && !state.pressed) {
    if (config.style == kStripStyle) {
      picture.StripFrame(2);
    } else {
      picture.Fill(rect, colours.hover_face);
      if (config.style != kPlainStyle) picture.Glyph(rect);
      if (!config.bevelled) picture.Frame(rect, config.border_width, colours.hover_border);
    }
  } else if (!state.pressed) {
    picture.Face(rect, colours.face, 0);
  }

  // The hover frame, where there is one, is already queued, so the normal border must not be drawn
  // over it.
  if (state.hovering && !config.bevelled) {
    picture.Caption(rect, colours.hover_text);
  } else {
    if (config.style != kStripStyle) {
      if (config.bevelled) {
        picture.Bevel(rect, config.border_width);
      } else {
        picture.Frame(rect, config.border_width, colours.border);
      }
    }
    picture.Caption(rect, colours.text);
  }

  // Called a second time after the pressed face, which covers the first indication.
  auto focus_indication = [&] {
    if (!config.show_focus) return;
    if (config.bevelled) {
      picture.FocusRect(inner);
    } else if (config.style != kStripStyle) {
      picture.Frame(rect, -config.border_width, colours.focus);
    } else if (state.keyboard_focus) {
      picture.FocusRect(inner);
    }
  };
  if (state.focused) {
    focus_indication();
    if (state.pressed) {
      picture.Face(rect, colours.pressed_face, 1);
      if (config.bevelled) {
        // One sunken ring whatever the configured border width, with grey at the top and left and
        // white at the bottom and right.
        picture.Bevel(rect, -1);
        if (has_caption) {
          picture.Caption(Moved(rect, 1, 1),
                          state.disabled ? colours.disabled_text : colours.hover_text);
        }
      } else {
        if (config.style != kStripStyle) {
          picture.Frame(rect, -config.border_width, colours.focus);
        }
        picture.Caption(Moved(rect, 0, 1), colours.hover_text);
      }
      focus_indication();
    }
  } else if (state.disabled) {
    picture.Caption(rect, colours.disabled_text);
  }
  return picture.Take();
}

ThumbGeometry ThumbAtPointer(int32_t track_height, int32_t y, int32_t range, int32_t page,
                             bool bitmap_mode) {
  // A log no longer than a page gives a share of 1, and an empty one avoids the division.
  double share = range <= 0 ? 1.0 : std::min(static_cast<double>(page) / range, 1.0);
  ThumbGeometry thumb;
  thumb.half = static_cast<int32_t>(share * track_height) / 2;
  // Keeps a long log's thumb large enough to grab: at least 12 pixels in bitmap mode, 4 otherwise.
  thumb.half = std::max(thumb.half, bitmap_mode ? 6 : 2);
  thumb.top = y - thumb.half;
  thumb.bottom = y + thumb.half;
  if (thumb.top < 0) {
    thumb.top = 0;
    thumb.bottom = 2 * thumb.half;
  } else if (thumb.bottom > track_height) {
    // The thumb is moved, not cut, so its length stays 2 * half. On a track of 85 with half 6, a
    // centre of 85 gives 72 to 84.
    thumb.bottom = track_height - 1;
    thumb.top = thumb.bottom - 2 * thumb.half;
  }
  return thumb;
}

namespace {

// A line share of the track (or a track share of the log) truncated; the
// rules divide in floating point.
int32_t Truncated(double value) {
  // Converting a double outside the int32_t range is undefined, so it is clamped first.
  return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

}  // namespace

ThumbGeometry ThumbPlacement(int32_t track_height, int32_t range, int32_t position, int32_t page,
                             bool bitmap_mode) {
  int32_t centre = range <= 0 ? 0 : Truncated(static_cast<double>(position) / range * track_height);
  return ThumbAtPointer(track_height, centre, range, page, bitmap_mode);
}

std::vector<ThumbPiece> ThumbBitmapPieces(const ThumbGeometry& thumb, int32_t frame_height) {
  std::vector<ThumbPiece> pieces;
  pieces.push_back({0, thumb.top, frame_height});
  // Middle pieces advance two rows but are taller than that with a frame of 6 rows, so they
  // overlap and the bottom cap must come last. With half 6 there are (12 - 7) / 2 = 2 of them.
  int32_t middles = std::max(0, (2 * thumb.half - 7) / 2);
  for (int32_t k = 0; k < middles; ++k) {
    pieces.push_back({1, thumb.top + 3 + 2 * k, frame_height - 1});
  }
  pieces.push_back({2, thumb.top + 2 * (middles + 1) - 1, frame_height});
  return pieces;
}

namespace {

int32_t LineAt(int32_t y, int32_t track_height, int32_t range) {
  if (track_height <= 0) return 0;
  return Truncated(static_cast<double>(y) / track_height * range);
}

}  // namespace

int32_t ThumbPageCentre(int32_t page, int32_t first_visible_line) {
  return Truncated(page * 0.5 + first_visible_line);
}

int32_t ThumbPressScroll(int32_t y, int32_t track_height, int32_t range, int32_t page,
                         int32_t first_visible_line) {
  // LineAt would return 0 here, and the subtraction would then scroll the log back; a track
  // without height must not scroll.
  if (track_height <= 0) return 0;
  return LineAt(y, track_height, range) - ThumbPageCentre(page, first_visible_line);
}

int32_t ThumbMoveScroll(int32_t y, int32_t track_height, int32_t range, int32_t page,
                        int32_t first_visible_line, int32_t line_count) {
  if (track_height <= 0) return 0;
  int32_t target = std::min(LineAt(y, track_height, range), line_count - page / 2);
  return target - ThumbPageCentre(page, first_visible_line);
}

BarPicture BarMeterPicture(int32_t width, int32_t height, const ProgressBarState& state) {
  BarPicture picture;
  // Widened before subtracting, since the difference of two int32_t bounds may not fit in 32 bits.
  int64_t span = int64_t{state.upper} - state.lower;
  if (span != 0) {
    double fill = static_cast<double>(width) * state.position / static_cast<double>(span);
    // Past either end the picture is the same as just past it.
    picture.fill = static_cast<int32_t>(std::clamp(fill, -1.0, width + 1.0));
  }
  // Skips column `fill`, the one left unpainted. A fill of -1 makes the background start at 0 and
  // cover everything.
  int32_t from = std::max(0, picture.fill + 1);
  if (from < width) picture.background = {from, 0, width, height};
  if (picture.fill >= 1) {
    picture.has_bar = true;
    picture.frame = {0, 0, picture.fill, height};
    picture.bar = {1, 1, picture.fill - 1, height - 1};
  }
  return picture;
}

Rect FitLabelToText(const Rect& rect, int32_t text_width, int32_t text_height,
                    TextAlignment horizontal, bool centred_vertically) {
  Rect fitted = rect;
  if (centred_vertically) {
    fitted.top = rect.top + (rect.height() - text_height) / 2;
  }
  // Depends on the top edge being settled above.
  fitted.bottom = fitted.top + text_height;
  switch (horizontal) {
    case TextAlignment::kCentre:
      fitted.left = rect.left + (rect.width() - text_width) / 2;
      fitted.right = fitted.left + text_width;
      break;
    case TextAlignment::kRight:
      fitted.left = rect.right - text_width;
      break;
    case TextAlignment::kLeft:
      fitted.right = rect.left + text_width;
      break;
  }
  return fitted;
}

}  // namespace ravelin
