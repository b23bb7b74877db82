#pragma once

#include <cstdint>

#include "core/app_context.h"

namespace ravelin {

// The two progress bars of the main window. Each operation stores the bar's
// values in the context and asks the front end to redraw it; an operation
// that changes nothing asks for no redraw. Called by one thread at a time
// (the worker during an update run).

// Bounds 0..count, step 1, position 0.
void SetMainProgressRange(AppContext& context, int32_t count);
// One step, unless that would pass the upper bound.
void StepMainProgress(AppContext& context);
// Position at `percent` of the range (32-bit arithmetic, truncating).
void SetMainProgressPercent(AppContext& context, int32_t percent);

void SetDetailProgressRange(AppContext& context, int32_t count);
void SetDetailProgressPosition(AppContext& context, int32_t position);

}  // namespace ravelin
