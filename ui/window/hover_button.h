#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QTimer>
#include <vector>

#include "ui/rules/skinned_controls.h"

class QPainter;

namespace ravelin {

// Carries out a button's drawing operations: `strip` holds the frames
// (`frame_size` each, side by side) that strip-frame operations copy.
void PaintDrawOperations(QPainter& painter, const std::vector<DrawOperation>& operations,
                         const QPixmap& strip, QSize frame_size, const QString& caption);

// A push button that lights up under the pointer, drawn from a three-frame
// strip (normal, pressed, hover) or from its colours, with a caption on top.
// A repeating button sends its command while it is held: `repeated` about
// 120 ms after the press, then every 60 ms, and the usual `clicked` on
// release. The hover look ends within 100 ms of the pointer leaving, checked
// on a timer rather than by holding the mouse. Space presses it.
class HoverButton : public QAbstractButton {
  Q_OBJECT

 public:
  // A button of `fallback_size` until a strip is loaded; without a strip it
  // is drawn in `fallback_style` (plain, or an arrow).
  HoverButton(const HoverButtonConfig& config, QSize fallback_size, int32_t fallback_style,
              QWidget* parent);

  // Takes its look from the picture `path` (three frames side by side) and
  // the size of one frame, keeping its top-left corner. False, and the
  // button keeps its colours, when the picture cannot be read.
  bool LoadStrip(const QString& path);

  QSize sizeHint() const override;
  bool hovering() const { return hovering_; }
  const HoverButtonConfig& config() const { return config_; }
  // The picture the button shows now.
  std::vector<DrawOperation> CurrentDrawing() const;

  // One tick of the repeat timer while the button is held (public for the
  // tests, which tick it by hand).
  void RepeatTick();
  // The pointer check of the hover timer.
  void HoverTick();

 signals:
  // The button's command while it is held (a repeating button only).
  void repeated();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  HoverButtonConfig config_;
  QSize fallback_size_;
  QPixmap strip_;
  QSize frame_size_;
  bool hovering_ = false;
  bool skip_first_repeat_ = true;
  bool keyboard_focus_ = false;
  QTimer hover_timer_;
  QTimer repeat_timer_;
};

}  // namespace ravelin
