/*
 * Checks the drawing and geometry rules by comparing whole results with values worked out by hand.
 * The button tests compare lists of operations, so they fix the painting order as well as the
 * content; where a list is long they pick entries by index, which relies on four lines per ring.
 * The thumb, bar and label tests feed small numbers, including empty logs, equal bounds and
 * oversized text, to functions that need no window.
 */
#include "ui/rules/skinned_controls.h"

#include <gtest/gtest.h>

namespace ravelin {
namespace {

using Kind = DrawOperation::Kind;

// These helpers spell out every field, because operations are compared field by field, unused ones
// included.
DrawOperation Strip(int frame) { return {Kind::kStripFrame, {}, 0, frame}; }
DrawOperation Caption(Rect rect, Colour colour) { return {Kind::kCaption, rect, colour, 0}; }
DrawOperation Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Colour colour) {
  return {Kind::kLine, {x1, y1, x2, y2}, colour, 0};
}
DrawOperation Fill(Rect rect, Colour colour) { return {Kind::kFill, rect, colour, 0}; }

// Large enough that the dotted rectangle, four pixels inside, is {4, 4, 116, 26}.
const Rect kButton{0, 0, 120, 30};

// The main window's buttons: the strip's frame with the caption on top,
// one pixel lower while pressed.
TEST(HoverButtonDrawingTest, StripButtonsShowTheirFrameAndCaption) {
  const HoverButtonColours& a = kColourSetA;
  struct Case {
    const char* name;
    HoverButtonState state;
    std::vector<DrawOperation> drawing;
  };
  // States are listed as hovering, pressed, focused, disabled. The pressed case begins with a
  // caption that the pressed frame then covers, so the visible one is the last, moved down a
  // pixel. Focus without the keyboard flag leaves the drawing as it is when idle.
  const Case kCases[] = {
      {"idle", {}, {Strip(0), Caption(kButton, a.text)}},
      {"idle with focus", {false, false, true, false}, {Strip(0), Caption(kButton, a.text)}},
      {"hover", {true, false, false, false}, {Strip(2), Caption(kButton, a.hover_text)}},
      {"pressed",
       {true, true, true, false},
       {Caption(kButton, a.hover_text), Strip(1), Caption({0, 1, 120, 31}, a.hover_text)}},
      {"disabled",
       {false, false, false, true},
       {Strip(0), Caption(kButton, a.text), Caption(kButton, a.disabled_text)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both configurations must give the same list: they differ in border width, focus display and
    // repeating, and none of these shows in a strip drawing without keyboard focus.
    EXPECT_EQ(HoverButtonDrawing(kButton, c.state, PushButtonConfig(), true), c.drawing);
    EXPECT_EQ(HoverButtonDrawing(kButton, c.state, ScrollButtonConfig(), true), c.drawing);
  }
}

// A strip has no focus look: after a Tab the focus shows as a dotted
// rectangle inside, on the buttons that show their focus.
TEST(HoverButtonDrawingTest, KeyboardFocusShowsOnStripButtons) {
  HoverButtonState tabbed{false, false, true, false, true};
  const DrawOperation kDotted{Kind::kFocusRect, {4, 4, 116, 26}, 0, 0};
  EXPECT_EQ(HoverButtonDrawing(kButton, tabbed, PushButtonConfig(), true),
            (std::vector<DrawOperation>{Strip(0), Caption(kButton, kColourSetA.text), kDotted}));
  // While pressed, the dotted rectangle is queued both before and after the pressed frame, so the
  // last operation must be the dotted one or the frame would hide it.
  tabbed.pressed = tabbed.hovering = true;
  std::vector<DrawOperation> pressed =
      HoverButtonDrawing(kButton, tabbed, PushButtonConfig(), true);
  EXPECT_EQ(pressed.back(), kDotted);
  EXPECT_EQ(pressed.front(), Caption(kButton, kColourSetA.hover_text));
  // Clears the hovering and pressed flags set above, leaving keyboard focus alone.
  tabbed = {false, false, true, false, true};
  EXPECT_EQ(HoverButtonDrawing(kButton, tabbed, ScrollButtonConfig(), true),
            (std::vector<DrawOperation>{Strip(0), Caption(kButton, kColourSetA.text)}))
      << "the scroll buttons show no focus";
}

TEST(HoverButtonDrawingTest, PlainButtonsFrameTheirFaceAndFocus) {
  HoverButtonConfig config = PushButtonConfig();
  config.style = kPlainStyle;
  const HoverButtonColours& a = kColourSetA;
  const Rect r{0, 0, 10, 8};
  // Right and bottom edges lie outside the rectangle, so a 10 x 8 button has its last column at 9
  // and its last row at 7. The order is top, left, bottom, right, as the drawing emits them.
  auto ring = [](Colour colour) {
    return std::vector<DrawOperation>{Line(0, 0, 10, 0, colour), Line(0, 0, 0, 8, colour),
                                      Line(1, 7, 10, 7, colour), Line(9, 1, 9, 8, colour)};
  };
  std::vector<DrawOperation> idle = {Fill(r, a.face)};
  for (const DrawOperation& op : ring(a.border)) idle.push_back(op);
  idle.push_back(Caption(r, a.text));
  EXPECT_EQ(HoverButtonDrawing(r, {}, config, true), idle);

  // The focus ring follows the caption and lies exactly on the border ring, which it recolours.
  std::vector<DrawOperation> focused = idle;
  for (const DrawOperation& op : ring(a.focus)) focused.push_back(op);
  EXPECT_EQ(HoverButtonDrawing(r, {false, false, true, false}, config, true), focused);

  // When hovering, the frame comes straight after the face and there is no second ring in the
  // normal border colour.
  std::vector<DrawOperation> hover = {Fill(r, a.hover_face)};
  for (const DrawOperation& op : ring(a.hover_border)) hover.push_back(op);
  hover.push_back(Caption(r, a.hover_text));
  EXPECT_EQ(HoverButtonDrawing(r, {true, false, false, false}, config, true), hover);
}

TEST(HoverButtonDrawingTest, NoBorderWidthDrawsNoLineInAnyState) {
  HoverButtonConfig config = ScrollButtonConfig();
  // The plain style has no glyph, whose lines would otherwise be counted as border lines.
  config.style = kPlainStyle;
  // Turned on so that the focus frame, drawn with the negated width, is covered too; a width of 0
  // must give no ring there either.
  config.show_focus = true;
  for (bool hovering : {false, true}) {
    for (bool pressed : {false, true}) {
      for (bool focused : {false, true}) {
        for (bool disabled : {false, true}) {
          for (const DrawOperation& op :
               HoverButtonDrawing(kButton, {hovering, pressed, focused, disabled}, config, true)) {
            EXPECT_NE(op.kind, Kind::kLine);
          }
        }
      }
    }
  }
}

TEST(HoverButtonDrawingTest, BevelsShadeTheirRings) {
  HoverButtonConfig config = PushButtonConfig();
  config.style = kPlainStyle;
  config.bevelled = true;
  config.border_width = 2;
  const Rect r{0, 0, 10, 8};
  std::vector<DrawOperation> drawing = HoverButtonDrawing(r, {}, config, true);
  // Fill, two raised rings, caption.
  ASSERT_EQ(drawing.size(), 10u);
  Colour light0 = kPaletteRelative | 255 * 0x010101u;  // 63 + 192
  Colour dark0 = kPaletteRelative | 127 * 0x010101u;   // 255 / 2
  Colour light1 = kPaletteRelative | 223 * 0x010101u;  // 31 + 192
  Colour dark1 = kPaletteRelative | 85 * 0x010101u;    // 255 / 3
  // Entry 0 is the fill, 1 to 4 the outer ring, 5 to 8 the inner one and 9 the caption. Within a
  // ring the order is top, left, bottom, right, so 3 is the outer bottom line and 8 the inner
  // right line.
  EXPECT_EQ(drawing[1], Line(0, 0, 10, 0, light0));
  EXPECT_EQ(drawing[3], Line(1, 7, 10, 7, dark0));
  EXPECT_EQ(drawing[5], Line(1, 1, 9, 1, light1));
  EXPECT_EQ(drawing[6], Line(1, 1, 1, 7, light1));
  EXPECT_EQ(drawing[8], Line(8, 2, 8, 7, dark1));

  // Pressed: a sunken single ring in white and grey, and the caption one
  // pixel right and down.
  std::vector<DrawOperation> pressed =
      HoverButtonDrawing(r, {true, true, true, false}, config, true);
  // Guards the indexing from the end: the tail is one fill, four ring lines, one caption and one
  // focus rectangle, seven operations in all.
  ASSERT_GE(pressed.size(), 7u);
  EXPECT_EQ(pressed[pressed.size() - 7], Fill(r, kColourSetA.pressed_face));
  // The bevel is 2 wide in this configuration, yet the pressed look has a single ring in the fixed
  // colours, without the palette flag.
  EXPECT_EQ(pressed[pressed.size() - 6], Line(0, 0, 10, 0, 0x808080));
  EXPECT_EQ(pressed[pressed.size() - 4], Line(1, 7, 10, 7, 0xFFFFFF));
  EXPECT_EQ(pressed[pressed.size() - 2], Caption({1, 1, 11, 9}, kColourSetA.hover_text));
  EXPECT_EQ(pressed.back().kind, Kind::kFocusRect);
  // Shrinking 10 x 8 by 4 on each side leaves a rectangle of no height, which is still emitted.
  EXPECT_EQ(pressed.back().rect, (Rect{4, 4, 6, 4}));
}

TEST(HoverButtonDrawingTest, ArrowGlyphsPointTheirWay) {
  HoverButtonConfig config = ScrollButtonConfig();
  config.style = kUpTriangleStyle;
  const Rect r{0, 0, 18, 18};
  std::vector<DrawOperation> up = HoverButtonDrawing(r, {}, config, false);
  // Fill, four box lines, six rows of the triangle, caption.
  ASSERT_EQ(up.size(), 12u);
  // Ends at 17, one past the box edge at 16, so that the corner pixel is painted.
  EXPECT_EQ(up[2], Line(2, 16, 17, 16, kColourSetA.text));
  // Entries 5 to 10 are the triangle's rows from its base to its tip: rows 15 up to 10 here, and 2
  // down to 7 for the other direction.
  EXPECT_EQ(up[5], Line(3, 15, 16, 15, kColourSetA.text));
  EXPECT_EQ(up[10], Line(8, 10, 11, 10, kColourSetA.text));
  config.style = kDownTriangleStyle;
  std::vector<DrawOperation> down = HoverButtonDrawing(r, {}, config, false);
  EXPECT_EQ(down[5], Line(3, 2, 16, 2, kColourSetA.text));
  EXPECT_EQ(down[10], Line(8, 7, 11, 7, kColourSetA.text));
  config.style = kCrossStyle;
  std::vector<DrawOperation> cross = HoverButtonDrawing(r, {}, config, false);
  // One fill, two diagonals and the caption; a border width of 0 adds nothing.
  ASSERT_EQ(cross.size(), 4u);
  EXPECT_EQ(cross[1], Line(2, 2, 16, 16, kColourSetA.text));
  EXPECT_EQ(cross[2], Line(16, 2, 2, 16, kColourSetA.text));
}

TEST(ScrollThumbTest, ThumbFollowsTheLogAndStaysOnTheTrack) {
  struct Case {
    const char* name;
    int32_t range, position, page;
    bool bitmap_mode;
    ThumbGeometry thumb;
  };
  const Case kCases[] = {
      {"a page of text fills the track", 9, 4, 9, true, {0, 84, 42}},
      {"less than a page fills it too", 3, 4, 9, true, {0, 84, 42}},
      {"an empty log fills it", 0, 0, 9, true, {0, 84, 42}},
      {"a tenth of the log, at least 12 pixels", 90, 45, 9, true, {36, 48, 6}},
      {"a tenth of the log in colour mode", 90, 45, 9, false, {38, 46, 4}},
      {"colour mode keeps 4 pixels", 900, 450, 9, false, {40, 44, 2}},
      {"at the top it starts at 0", 90, 0, 9, true, {0, 12, 6}},
      {"at the bottom it ends one above", 90, 90, 9, true, {72, 84, 6}},
      {"in the middle of a long log", 20, 14, 9, true, {40, 78, 19}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThumbPlacement(85, c.range, c.position, c.page, c.bitmap_mode), c.thumb);
  }
}

TEST(ScrollThumbTest, BitmapThumbIsCapsAroundMiddlePieces) {
  std::vector<ThumbPiece> pieces = ThumbBitmapPieces({36, 48, 6}, 6);
  // With half 6 there are two middle pieces, at 36 + 3 and 36 + 5. The bottom cap goes to 36 + 2 *
  // 3 - 1 = 41, over the last middle piece.
  std::vector<ThumbPiece> expected = {{0, 36, 6}, {1, 39, 5}, {1, 41, 5}, {2, 41, 6}};
  EXPECT_EQ(pieces, expected);
  pieces = ThumbBitmapPieces({0, 84, 42}, 6);
  // (84 - 7) / 2 = 38 middle pieces and two caps.
  ASSERT_EQ(pieces.size(), 40u);
  EXPECT_EQ(pieces[38], (ThumbPiece{1, 77, 5}));
  EXPECT_EQ(pieces.back(), (ThumbPiece{2, 77, 6}));
}

TEST(ScrollThumbTest, DraggingScrollsToTheLineUnderThePointer) {
  // 170 lines on an 85-pixel track: two lines a pixel; the page's centre is
  // the first visible line plus 4.
  EXPECT_EQ(ThumbPressScroll(40, 85, 170, 9, 0), 76);
  EXPECT_EQ(ThumbPressScroll(0, 85, 170, 9, 50), -54);
  EXPECT_EQ(ThumbMoveScroll(40, 85, 170, 9, 0, 170), 76);
  // The end of the track stops half a page before the last line.
  EXPECT_EQ(ThumbMoveScroll(84, 85, 170, 9, 100, 170), 166 - 104);
  EXPECT_EQ(ThumbMoveScroll(85, 85, 170, 9, 161, 170), 1);
  EXPECT_EQ(ThumbPressScroll(10, 0, 170, 9, 0), 0) << "a track of no height";
  // 4.5 + 10 is cut to 14, not rounded.
  EXPECT_EQ(ThumbPageCentre(9, 10), 14);
}

TEST(BarMeterTest, FillLeavesOneColumnUnpainted) {
  struct Case {
    const char* name;
    int32_t width;
    ProgressBarState state;
    BarPicture picture;
  };
  // Each state starts with lower bound, upper bound and position. Half of 577 is 288.5, cut to
  // 288, so column 288 stays bare and the background starts at 289. Far past the upper bound the
  // fill stops at width + 1, and below the lower one at -1.
  const Case kCases[] = {
      {"nothing yet", 577, {0, 100, 0, 1}, {0, {1, 0, 577, 4}, false, {}, {}}},
      {"half", 577, {0, 100, 50, 1}, {288, {289, 0, 577, 4}, true, {0, 0, 288, 4}, {1, 1, 287, 3}}},
      {"one pixel", 100, {0, 100, 1, 1}, {1, {2, 0, 100, 4}, true, {0, 0, 1, 4}, {1, 1, 0, 3}}},
      {"all", 577, {0, 100, 100, 1}, {577, {}, true, {0, 0, 577, 4}, {1, 1, 576, 3}}},
      {"equal bounds", 577, {5, 5, 5, 1}, {0, {1, 0, 577, 4}, false, {}, {}}},
      {"the position, not its distance from the lower bound",
       100,
       {50, 150, 50, 1},
       {50, {51, 0, 100, 4}, true, {0, 0, 50, 4}, {1, 1, 49, 3}}},
      {"past the upper bound",
       100,
       {0, 10, 2000000000, 1},
       {101, {}, true, {0, 0, 101, 4}, {1, 1, 100, 3}}},
      {"below the lower bound", 100, {0, 10, -5, 1}, {-1, {0, 0, 100, 4}, false, {}, {}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BarMeterPicture(c.width, 4, c.state), c.picture);
  }
}

TEST(LinkLabelTest, FitsItsRectangleToTheText) {
  const Rect r{10, 20, 110, 40};
  EXPECT_EQ(FitLabelToText(r, 30, 12, TextAlignment::kLeft, false), (Rect{10, 20, 40, 32}));
  EXPECT_EQ(FitLabelToText(r, 30, 12, TextAlignment::kRight, false), (Rect{80, 20, 110, 32}));
  EXPECT_EQ(FitLabelToText(r, 30, 12, TextAlignment::kCentre, true), (Rect{45, 24, 75, 36}));
  // Text larger than the label makes it grow evenly about its centre, even past the parent's left
  // edge: 10 + (100 - 140) / 2 = -10.
  EXPECT_EQ(FitLabelToText(r, 140, 30, TextAlignment::kCentre, true), (Rect{-10, 15, 130, 45}));
}

}  // namespace
}  // namespace ravelin
