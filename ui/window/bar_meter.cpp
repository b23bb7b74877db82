/*
 * Draws a progress bar from the state last set. The geometry is worked out anew from the widget's
 * current size at each paint, so a resize needs no extra bookkeeping.
 */
#include "ui/window/bar_meter.h"

#include <QPainter>

#include "ui/rules/skinned_controls.h"
#include "ui/window/qt_colour.h"

namespace ravelin {

BarMeter::BarMeter(Colour bar, Colour background, Colour frame, QWidget* parent)
    : QWidget(parent), bar_(bar), background_(background), frame_(frame) {}

void BarMeter::SetState(const ProgressBarState& state) {
  // An unchanged state asks for no repaint, which keeps repeated progress reports cheap.
  if (state == state_) return;
  state_ = state;
  update();
}

void BarMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  BarPicture picture = BarMeterPicture(width(), height(), state_);
  if (picture.background.width() > 0) {
    painter.fillRect(ToQRect(picture.background), ToQColor(background_));
  }
  if (picture.has_bar) {
    QRect frame = ToQRect(picture.frame);
    QColor frame_colour = ToQColor(frame_);
    // The frame is four one-pixel strips. QRect's right() and bottom() are the last pixels inside,
    // so the strips stay within the frame.
    painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), 1), frame_colour);
    painter.fillRect(QRect(frame.left(), frame.bottom(), frame.width(), 1), frame_colour);
    painter.fillRect(QRect(frame.left(), frame.top(), 1, frame.height()), frame_colour);
    painter.fillRect(QRect(frame.right(), frame.top(), 1, frame.height()), frame_colour);
    if (picture.bar.width() > 0 && picture.bar.height() > 0) {
      painter.fillRect(ToQRect(picture.bar), ToQColor(bar_));
    }
  }
}

}  // namespace ravelin
