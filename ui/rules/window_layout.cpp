/*
 * Holds the main window's geometry in client pixels: one table of controls, lookups into it, the
 * drag strip at the top and the centring of a background picture. Some places are given in dialog
 * units and converted while the table is built.
 */
#include "ui/rules/window_layout.h"

namespace ravelin {

namespace {

// Dialog units of the window's template, in pixels: 1.5 across and 1.625
// down, rounded to the nearest pixel as the dialog manager does.
constexpr int32_t AcrossUnits(int32_t units) { return (units * 6 + 2) / 4; }
// For example, 11 units down are (143 + 4) / 8 = 18 pixels.
constexpr int32_t DownUnits(int32_t units) { return (units * 13 + 4) / 8; }

Rect At(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, left + width, top + height};
}

}  // namespace

const std::vector<LayoutControl>& MainWindowLayout() {
  // The order matters: the logo hot-spots are read at indexes 12 and 13, and LayoutOf falls back
  // on the last entry, the background.
  static const std::vector<LayoutControl> kLayout = {
      {kLogId, ControlKind::kLogView, {22, 275, 577, 392}},
      {kUpdaterVersionLabelId, ControlKind::kLinkLabel,
       At(216, 416, AcrossUnits(83), DownUnits(11))},
      {kGameVersionLabelId, ControlKind::kLinkLabel,
       At(AcrossUnits(13), DownUnits(9), AcrossUnits(283), DownUnits(9))},
      {kDetailBarId, ControlKind::kBarMeter, {22, 255, 599, 259}},
      {kMainBarId, ControlKind::kBarMeter, {22, 260, 599, 264}},
      {kUpdateButtonId, ControlKind::kHoverButton, At(345, 405, 120, 30), true},
      {kCancelButtonId, ControlKind::kHoverButton, At(477, 405, 120, 30), true},
      {kMinimiseButtonId, ControlKind::kBitmapButton, At(563, 7, 16, 16), true},
      {kCloseButtonId, ControlKind::kBitmapButton, At(586, 7, 16, 16), true},
      {kScrollUpButtonId, ControlKind::kHoverButton, At(582, 273, 18, 18), true},
      {kScrollDownButtonId, ControlKind::kHoverButton, At(582, 379, 18, 18), true},
      {kScrollThumbId, ControlKind::kScrollThumb, At(584, 290, AcrossUnits(8), DownUnits(52))},
      {kNoControlId, ControlKind::kLinkLabel, {19, 405, 125, 435}},
      {kNoControlId, ControlKind::kLinkLabel, {135, 400, 169, 438}},
      {kDefaultBackgroundId, ControlKind::kPicture, At(0, 0, kWindowWidth, kWindowHeight)},
  };
  return kLayout;
}

const LayoutControl& LayoutOf(int id) {
  for (const LayoutControl& control : MainWindowLayout()) {
    if (control.id == id) return control;
  }
  return MainWindowLayout().back();
}

// Taken by index because both logos share kNoControlId, for which LayoutOf would return the first
// one.
Rect MakerLogoHotSpot() { return MainWindowLayout()[12].rect; }
Rect PublisherLogoHotSpot() { return MainWindowLayout()[13].rect; }

bool StartsWindowDrag(int32_t client_y) { return client_y < 30; }

BackgroundCopy CentreBackground(int32_t width, int32_t height) {
  BackgroundCopy copy;
  copy.x = (kWindowWidth - width) / 2;
  copy.y = (kWindowHeight - height) / 2;
  // A picture 100 pixels wider than the window gets x = -50 and a copy width of the window's plus
  // 50, which ends exactly at the right edge.
  copy.width = copy.x < 0 ? kWindowWidth - copy.x : kWindowWidth;
  copy.height = copy.y < 0 ? kWindowHeight - copy.y : kWindowHeight;
  return copy;
}

}  // namespace ravelin
