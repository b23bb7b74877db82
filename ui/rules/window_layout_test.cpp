/*
 * Pins the main window's fixed geometry and colours to literal numbers, so a changed rectangle,
 * caption height or rounding rule fails here. The cases call the layout functions directly and
 * need no window, fixture or shared state.
 */
#include "ui/rules/window_layout.h"

#include <gtest/gtest.h>

namespace ravelin {
namespace {

TEST(WindowLayoutTest, ControlsSitWhereTheWindowPutsThem) {
  struct Case {
    int id;
    ControlKind kind;
    Rect rect;
  };
  // Rectangles are written left, top, right, bottom with the last two outside, so the detail bar's
  // 255 to 259 is four pixel rows.
  const Case kCases[] = {
      {kLogId, ControlKind::kLogView, {22, 275, 577, 392}},
      {kUpdaterVersionLabelId, ControlKind::kLinkLabel, {216, 416, 341, 434}},
      {kGameVersionLabelId, ControlKind::kLinkLabel, {20, 15, 445, 30}},
      {kDetailBarId, ControlKind::kBarMeter, {22, 255, 599, 259}},
      {kMainBarId, ControlKind::kBarMeter, {22, 260, 599, 264}},
      {kUpdateButtonId, ControlKind::kHoverButton, {345, 405, 465, 435}},
      {kCancelButtonId, ControlKind::kHoverButton, {477, 405, 597, 435}},
      {kMinimiseButtonId, ControlKind::kBitmapButton, {563, 7, 579, 23}},
      {kCloseButtonId, ControlKind::kBitmapButton, {586, 7, 602, 23}},
      {kScrollUpButtonId, ControlKind::kHoverButton, {582, 273, 600, 291}},
      {kScrollDownButtonId, ControlKind::kHoverButton, {582, 379, 600, 397}},
      {kScrollThumbId, ControlKind::kScrollThumb, {584, 290, 596, 375}},
      {kDefaultBackgroundId, ControlKind::kPicture, {0, 0, 618, 447}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LayoutOf(c.id).kind, c.kind);
    EXPECT_EQ(LayoutOf(c.id).rect, c.rect);
  }
  EXPECT_EQ(MakerLogoHotSpot(), (Rect{19, 405, 125, 435}));
  EXPECT_EQ(PublisherLogoHotSpot(), (Rect{135, 400, 169, 438}));
  // Thirteen ids in the table and the two hot-spots make fifteen; a control added to the layout
  // must change this count too.
  EXPECT_EQ(MainWindowLayout().size(), 15u);
}

TEST(WindowLayoutTest, OnlyTheTopThirtyPixelsDragTheWindow) {
  EXPECT_TRUE(StartsWindowDrag(0));
  EXPECT_TRUE(StartsWindowDrag(29));
  // Row 29 is the last of the thirty caption rows, counted from 0, and 446 is the window's bottom
  // row.
  EXPECT_FALSE(StartsWindowDrag(30));
  EXPECT_FALSE(StartsWindowDrag(446));
}

TEST(WindowLayoutTest, BackgroundsAreCentredAndCropped) {
  struct Case {
    int32_t width, height;
    BackgroundCopy copy;
  };
  // For 700 x 500, x is (618 - 700) / 2 = -41 and the width 618 + 41 = 659. A smaller picture
  // still gets the full 618 x 447.
  const Case kCases[] = {
      {618, 447, {0, 0, 618, 447}},
      {700, 500, {-41, -26, 659, 473}},
      {400, 300, {109, 73, 618, 447}},
      {619, 448, {0, 0, 618, 447}},    // half a pixel off truncates toward zero
      {621, 450, {-1, -1, 619, 448}},  // (618 - 621) / 2 is -1
      {0, 0, {309, 223, 618, 447}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(CentreBackground(c.width, c.height), c.copy);
  }
}

TEST(WindowLayoutTest, ColoursComeApartAsRedGreenBlue) {
  EXPECT_EQ(ColourRed(kColourSetA.text), 0);
  // 0xFCAF00 holds blue 0xFC = 252, green 0xAF = 175 and red 0.
  EXPECT_EQ(ColourGreen(kColourSetA.text), 175);
  EXPECT_EQ(ColourBlue(kColourSetA.text), 252);
  EXPECT_EQ(ColourRed(kBarColour), 255);
  EXPECT_EQ(ColourGreen(kBarColour), 255);
  EXPECT_EQ(ColourBlue(kBarColour), 0);
  EXPECT_EQ(ColourBlue(kLogBackgroundColour), 20);
  EXPECT_EQ(ColourRed(kLogBackgroundColour), 0);
}

}  // namespace
}  // namespace ravelin
