/*
 * Draws a skinned button and keeps the state its look depends on. Events and two timers change the
 * hover, press and focus flags; a repaint then turns the flags into a list of operations through
 * CurrentDrawing, and PaintDrawOperations carries the list out. The hover timer runs from the
 * first move inside the button until a check finds the pointer gone, while the repeat timer runs
 * from a left press to its release.
 */
#include "ui/window/hover_button.h"

#include <QCursor>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

#include "ui/window/qt_colour.h"

namespace ravelin {

namespace {

// A one-pixel line without its end point, pixel by pixel so that every
// toolkit paints the same ones.
void PaintLine(QPainter& painter, const Rect& line, const QColor& colour) {
  // Signed lengths: a line may run left or up, and its start pixel is painted in either direction
  // while its end pixel is not.
  int32_t dx = line.right - line.left;
  int32_t dy = line.bottom - line.top;
  if (dy == 0) {
    // Running left from 5 to 2 fills pixels 3, 4 and 5. A line of no length gets a width of 0 and
    // paints nothing.
    int32_t from = dx > 0 ? line.left : line.right + 1;
    int32_t to = dx > 0 ? line.right : line.left + 1;
    painter.fillRect(QRect(from, line.top, to - from, 1), colour);
    return;
  }
  if (dx == 0) {
    int32_t from = dy >= 0 ? line.top : line.bottom + 1;
    int32_t to = dy >= 0 ? line.bottom : line.top + 1;
    painter.fillRect(QRect(line.left, from, 1, to - from), colour);
    return;
  }
  // One pixel for each step along the longer side, so the line has no gaps. From (0,0) to (3,-2)
  // it paints (0,0), (1,0) and (2,-1), as the integer division drops fractions towards zero.
  int32_t steps = std::max(std::abs(dx), std::abs(dy));
  for (int32_t step = 0; step < steps; ++step) {
    painter.fillRect(QRect(line.left + dx * step / steps, line.top + dy * step / steps, 1, 1),
                     colour);
  }
}

}  // namespace

void PaintDrawOperations(QPainter& painter, const std::vector<DrawOperation>& operations,
                         const QPixmap& strip, QSize frame_size, const QString& caption) {
  using Kind = DrawOperation::Kind;
  // The order of the list matters: later operations paint over earlier ones.
  for (const DrawOperation& operation : operations) {
    switch (operation.kind) {
      case Kind::kLine:
        PaintLine(painter, operation.rect, ToQColor(operation.colour));
        break;
      case Kind::kFill:
        painter.fillRect(ToQRect(operation.rect), ToQColor(operation.colour));
        break;
      case Kind::kStripFrame:
        if (!strip.isNull()) {
          // The frame lands at the button's top-left corner, whatever the operation's rectangle.
          // With frames 20 pixels wide, frame 2 is copied from x = 40.
          painter.drawPixmap(QRect(QPoint(0, 0), frame_size), strip,
                             QRect(QPoint(operation.frame * frame_size.width(), 0), frame_size));
        }
        break;
      case Kind::kCaption:
        painter.setPen(ToQColor(operation.colour));
        painter.drawText(ToQRect(operation.rect), Qt::AlignCenter | Qt::TextSingleLine, caption);
        break;
      case Kind::kFocusRect: {
        QPen pen(Qt::white, 1, Qt::DotLine);
        painter.setPen(pen);
        QRect r = ToQRect(operation.rect);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is
        // drawn one smaller to stay inside.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        break;
      }
    }
  }
}

HoverButton::HoverButton(const HoverButtonConfig& config, QSize fallback_size,
                         int32_t fallback_style, QWidget* parent)
    : QAbstractButton(parent), config_(config), fallback_size_(fallback_size) {
  // Replaces the style that came with the config; LoadStrip replaces it again once a picture is
  // there.
  config_.style = fallback_style;
  // Without tracking, Qt sends moves only while a mouse button is held, and the hover look would
  // not start.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  resize(fallback_size_);
  hover_timer_.setInterval(kHoverCheckIntervalMs);
  repeat_timer_.setInterval(kAutoRepeatIntervalMs);
  connect(&hover_timer_, &QTimer::timeout, this, &HoverButton::HoverTick);
  connect(&repeat_timer_, &QTimer::timeout, this, [this] {
    RepeatTick();
    HoverTick();
  });
}

bool HoverButton::LoadStrip(const QString& path) {
  QPixmap strip(path);
  // Under three pixels a frame would be 0 wide, so such a picture is refused before any member
  // changes.
  if (strip.isNull() || strip.width() < 3) return false;
  strip_ = strip;
  // A width that is not a multiple of three loses its rest: 62 pixels give frames of 20.
  frame_size_ = QSize(strip.width() / 3, strip.height());
  config_.style = kStripStyle;
  resize(frame_size_);
  update();
  return true;
}

QSize HoverButton::sizeHint() const { return strip_.isNull() ? fallback_size_ : frame_size_; }

std::vector<DrawOperation> HoverButton::CurrentDrawing() const {
  HoverButtonState state;
  state.hovering = hovering_;
  state.pressed = isDown();
  // A button held down has the focus, as a click gives it; the scroll
  // buttons, which the keyboard passes by, draw so too.
  state.focused = hasFocus() || isDown();
  state.disabled = !isEnabled();
  state.keyboard_focus = keyboard_focus_ && hasFocus();
  return HoverButtonDrawing({0, 0, width(), height()}, state, config_, !text().isEmpty());
}

void HoverButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setFont(font());
  PaintDrawOperations(painter, CurrentDrawing(), strip_, frame_size_, text());
}

void HoverButton::mouseMoveEvent(QMouseEvent* event) {
  // A held button still gets moves from outside its bounds, hence the check of the position.
  if (rect().contains(event->position().toPoint()) && !hovering_) {
    hovering_ = true;
    update();
    hover_timer_.start();
  }
  QAbstractButton::mouseMoveEvent(event);
}

void HoverButton::HoverTick() {
  if (!hovering_) return;
  if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
    hovering_ = false;
    hover_timer_.stop();
    update();
  }
}

void HoverButton::RepeatTick() {
  // The first tick after a press is swallowed, which makes the first wait twice as long as the
  // later ones.
  if (!skip_first_repeat_) emit repeated();
  skip_first_repeat_ = false;
}

void HoverButton::mousePressEvent(QMouseEvent* event) {
  if (config_.auto_repeat && event->button() == Qt::LeftButton) {
    repeat_timer_.start();
    skip_first_repeat_ = true;
  }
  QAbstractButton::mousePressEvent(event);
}

void HoverButton::focusInEvent(QFocusEvent* event) {
  // Focus from a click or from the window becoming active does not count as keyboard focus.
  keyboard_focus_ = event->reason() == Qt::TabFocusReason ||
                    event->reason() == Qt::BacktabFocusReason ||
                    event->reason() == Qt::ShortcutFocusReason;
  QAbstractButton::focusInEvent(event);
}

void HoverButton::focusOutEvent(QFocusEvent* event) {
  keyboard_focus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void HoverButton::mouseReleaseEvent(QMouseEvent* event) {
  // Stopped before the base class emits `clicked`, so a slot that runs its own event loop gets no
  // more repeats.
  if (config_.auto_repeat && event->button() == Qt::LeftButton) repeat_timer_.stop();
  QAbstractButton::mouseReleaseEvent(event);
}

}  // namespace ravelin
