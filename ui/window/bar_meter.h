#pragma once

#include <QWidget>

#include "core/user_interface.h"

namespace ravelin {

// A thin progress bar: a framed fill of width x position / (upper - lower)
// in the bar colour, background after it. The column just after the fill
// is not painted, so the window shows there.
class BarMeter : public QWidget {
  Q_OBJECT

 public:
  BarMeter(Colour bar, Colour background, Colour frame, QWidget* parent);

  // New bounds and position; the bar is drawn again at the next frame.
  void SetState(const ProgressBarState& state);
  const ProgressBarState& state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Colour bar_;
  Colour background_;
  Colour frame_;
  ProgressBarState state_{0, 100, 0, 1};
};

}  // namespace ravelin
