/*
 * Keeps the values of the two progress bars in the context and passes a bar to the front end after
 * changing it. A range call starts a bar afresh, and later calls move its position within the
 * stored bounds. Setting a range redraws every time, whereas a position call that changes nothing
 * returns before the redraw.
 */
#include "core/progress.h"

namespace ravelin {
namespace {

void SetRange(AppContext& context, ProgressBarId id, ProgressBarState& bar, int32_t count) {
  bar = ProgressBarState{.lower = 0, .upper = count, .position = 0, .step = 1};
  context.ui.ShowProgress(id, bar);
}

// The bar's arithmetic is 32-bit and wraps as the control's does.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

void SetMainProgressRange(AppContext& context, int32_t count) {
  SetRange(context, ProgressBarId::kMain, context.progress.main, count);
}

void StepMainProgress(AppContext& context) {
  ProgressBarState& bar = context.progress.main;
  // Widened to 64 bits so that the sum cannot overflow at the largest position. With a count of 0,
  // no step is ever taken.
  if (int64_t{bar.position} + 1 > bar.upper) return;
  bar.position = Wrap(int64_t{bar.position} + bar.step);
  context.ui.ShowProgress(ProgressBarId::kMain, bar);
}

void SetMainProgressPercent(AppContext& context, int32_t percent) {
  ProgressBarState& bar = context.progress.main;
  int32_t span = Wrap(int64_t{bar.upper} - bar.lower);
  // Multiplying before dividing keeps the precision: 50 percent of 32768 is 1638400 / 100 = 16384.
  // Nothing clamps the result, so 150 percent of 0..100 gives 150.
  int32_t product = Wrap(int64_t{span} * percent);
  int32_t position = Wrap(int64_t{bar.lower} + product / 100);
  if (position == bar.position) return;
  bar.position = position;
  context.ui.ShowProgress(ProgressBarId::kMain, bar);
}

void SetDetailProgressRange(AppContext& context, int32_t count) {
  SetRange(context, ProgressBarId::kDetail, context.progress.detail, count);
}

void SetDetailProgressPosition(AppContext& context, int32_t position) {
  ProgressBarState& bar = context.progress.detail;
  if (position == bar.position) return;
  bar.position = position;
  context.ui.ShowProgress(ProgressBarId::kDetail, bar);
}

}  // namespace ravelin
