/*
 * Draws a scroll thumb and turns a drag with the left button into scrolling of a ThumbLog. Presses
 * and drags go through ScrollTo, which asks the log to scroll and then reads back where it landed,
 * so the position kept here is the log's answer and not the pointer's wish. SetState brings in the
 * range and line from outside. While a drag lasts, painting follows the pointer in drag_y_;
 * otherwise it follows position_.
 */
#include "ui/window/scroll_thumb.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/window/qt_colour.h"

namespace ravelin {

ScrollThumb::ScrollThumb(int32_t page, bool bitmap_mode, const ScrollThumbColours& colours,
                         ThumbLog& log, QWidget* parent)
    : QWidget(parent), page_(page), bitmap_mode_(bitmap_mode), colours_(colours), log_(log) {}

bool ScrollThumb::LoadStrip(const QString& path) {
  QPixmap strip(path);
  // Below three pixels a frame would be zero wide; a strip of 36 by 6 gives three frames of 12 by
  // 6.
  if (strip.isNull() || strip.width() < 3) return false;
  strip_ = strip;
  frame_size_ = QSize(strip.width() / 3, strip.height());
  update();
  return true;
}

void ScrollThumb::SetState(int32_t range, int32_t position) {
  if (range == range_ && position == position_) return;
  range_ = range;
  position_ = position;
  update();
}

void ScrollThumb::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.fillRect(rect(), ToQColor(colours_.track));
  bool bitmaps = bitmap_mode();
  ThumbGeometry thumb = dragging_ ? ThumbAtPointer(height(), drag_y_, range_, page_, bitmaps)
                                  : ThumbPlacement(height(), range_, position_, page_, bitmaps);
  if (bitmaps) {
    for (const ThumbPiece& piece : ThumbBitmapPieces(thumb, frame_size_.height())) {
      painter.drawPixmap(
          QRect(0, piece.y, frame_size_.width(), piece.height), strip_,
          QRect(piece.frame * frame_size_.width(), 0, frame_size_.width(), piece.height));
    }
    return;
  }
  painter.setPen(ToQColor(dragging_ ? colours_.drag_frame : colours_.frame));
  // A one-pixel pen draws one pixel beyond a rectangle's width and height, so the frame is shrunk
  // to stay inside.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  int32_t right = width();
  painter.fillRect(QRect(0, thumb.top, right - 1, thumb.bottom - thumb.top),
                   ToQColor(dragging_ ? colours_.drag_thumb : colours_.thumb));
  painter.setPen(ToQColor(dragging_ ? colours_.drag_outline : colours_.outline));
  painter.drawRect(QRect(0, thumb.top, right - 1, thumb.bottom - thumb.top));
}

void ScrollThumb::ScrollTo(int32_t lines) {
  log_.ScrollLines(lines);
  position_ = ThumbPageCentre(page_, log_.FirstVisibleLine());
  log_.ThumbMovedTo(position_);
  update();
}

void ScrollThumb::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  drag_y_ = static_cast<int32_t>(event->position().y());
  ScrollTo(ThumbPressScroll(drag_y_, height(), range_, page_, log_.FirstVisibleLine()));
}

void ScrollThumb::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    drag_y_ = static_cast<int32_t>(event->position().y());
    ScrollTo(ThumbMoveScroll(drag_y_, height(), range_, page_, log_.FirstVisibleLine(),
                             log_.LineCount()));
  }
  QWidget::mouseMoveEvent(event);
}

void ScrollThumb::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    update();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace ravelin
