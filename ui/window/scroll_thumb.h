#pragma once

#include <QPixmap>
#include <QWidget>

#include "ui/rules/skinned_controls.h"

namespace ravelin {

// What the thumb needs of the log it scrolls.
class ThumbLog {
 public:
  virtual ~ThumbLog() = default;
  virtual int32_t FirstVisibleLine() = 0;
  virtual int32_t LineCount() = 0;
  // Scrolls the log by `lines` (negative: up), kept within its text.
  virtual void ScrollLines(int32_t lines) = 0;
  // The thumb now stands on line `position`.
  virtual void ThumbMovedTo(int32_t position) = 0;
};

// The thumb of the log's own scroll column: a thumb as high as a page's
// share of the log, centred on the line it shows, drawn from a strip of
// three pieces (top cap, middle, bottom cap) or from colours. Dragging it
// scrolls the log to the line under the pointer.
class ScrollThumb : public QWidget {
  Q_OBJECT

 public:
  ScrollThumb(int32_t page, bool bitmap_mode, const ScrollThumbColours& colours, ThumbLog& log,
              QWidget* parent);

  // Takes its pieces from the picture `path`; false, and the thumb is drawn
  // from its colours, when it cannot be read.
  bool LoadStrip(const QString& path);
  // The log's line count and the line the thumb is centred on.
  void SetState(int32_t range, int32_t position);

  int32_t range() const { return range_; }
  int32_t position() const { return position_; }
  int32_t page() const { return page_; }
  bool dragging() const { return dragging_; }
  bool bitmap_mode() const { return bitmap_mode_ && !strip_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ScrollTo(int32_t lines);

  int32_t page_;
  bool bitmap_mode_;
  ScrollThumbColours colours_;
  ThumbLog& log_;
  QPixmap strip_;
  QSize frame_size_;
  int32_t range_ = 0;
  int32_t position_ = 0;
  bool dragging_ = false;
  int32_t drag_y_ = 0;
};

}  // namespace ravelin
