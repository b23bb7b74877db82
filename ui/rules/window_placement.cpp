/*
 * Turns the stored position text into a place for the window on the work area, and a placement
 * back into text. Restoring loads and logs the placement, then keeps it if the whole window fits
 * and centres it otherwise. Nothing is kept between calls; the settings object passed in holds the
 * only lasting state.
 */
#include "ui/rules/window_placement.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/event_log.h"

namespace ravelin {

namespace {

// The C library's decimal conversion of the start of `text`.
int32_t DecimalValue(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  // One sign at most is taken, so "+-5" stops at the minus and gives 0.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  // The limit is 2147483648, one past the largest int32_t, so that a negated value can still reach
  // the smallest one.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Capping after each digit keeps the 64-bit product from overflowing however long the text is.
    // 99999999999 stays at 2147483648 and the clamp below makes it 2147483647.
    value = std::min(kLimit, value * 10 + (text[at] - '0'));
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The two numbers of an "x,y" text; 0,0 when it is missing.
void SplitPair(const std::optional<std::string>& text, int32_t& first, int32_t& second) {
  first = second = 0;
  if (!text) return;
  size_t comma = text->find(',');
  std::string_view whole = *text;
  // Without a comma the length is npos, so the whole text is the first number and the second stays
  // 0. In "30px,40,50" the second part is "40,50", which ends at its comma and gives 40.
  first = DecimalValue(whole.substr(0, comma));
  if (comma != std::string_view::npos) second = DecimalValue(whole.substr(comma + 1));
}

}  // namespace

WindowPlacement LoadWindowPlacement(WindowSettings& settings) {
  WindowPlacement placement;
  SplitPair(settings.Read("Window Position"), placement.x, placement.y);
  int32_t unused_width = 0;
  int32_t unused_height = 0;
  SplitPair(settings.Read("Window Size"), unused_width, unused_height);
  placement.width = kWindowWidth;
  placement.height = kWindowHeight;
  return placement;
}

WindowPlacement CentredOn(const Rect& work_area) {
  WindowPlacement placement;
  // On a work area 1024 wide this is (1024 - 618) / 2 = 203. An area smaller than the window gives
  // a negative offset, and the window then overhangs both sides.
  placement.x = work_area.left + (work_area.width() - kWindowWidth) / 2;
  placement.y = work_area.top + (work_area.height() - kWindowHeight) / 2;
  return placement;
}

PlacementDecision RestoreWindowPlacement(AppContext& context, WindowSettings& settings,
                                         const Rect& work_area) {
  WindowPlacement stored = LoadWindowPlacement(settings);
  WriteDebugLog(context, "Left = ", std::to_string(stored.x));
  WriteDebugLog(context, "Top = ", std::to_string(stored.y));
  WriteDebugLog(context, "Width = ", std::to_string(stored.width));
  WriteDebugLog(context, "Height = ", std::to_string(stored.height));

  PlacementDecision decision;
  decision.placement = stored;
  if (stored.x == 0 && stored.y == 0 && stored.width == 0 && stored.height == 0) {
    decision.centre = true;
  } else {
    // The sums are made in 64 bits because a stored x may be 2147483647, and adding 618 to that
    // would overflow int32_t. Touching an edge still fits: 406 + 618 = 1024.
    bool fits = stored.x >= work_area.left && stored.y >= work_area.top &&
                int64_t{stored.x} + stored.width <= work_area.right &&
                int64_t{stored.y} + stored.height <= work_area.bottom;
    decision.centre = !fits;
  }
  if (decision.centre) decision.placement = CentredOn(work_area);
  return decision;
}

PlacementTexts PlacementTextsOf(const WindowPlacement& placement) {
  return {std::to_string(placement.x) + "," + std::to_string(placement.y),
          std::to_string(placement.width) + "," + std::to_string(placement.height)};
}

void SaveWindowPlacement(WindowSettings& settings, const WindowPlacement& placement) {
  // The two values are written separately, so one may be stored while the other is refused.
  PlacementTexts texts = PlacementTextsOf(placement);
  // A value that cannot be written keeps the last one; the next start then
  // puts the window where it was before, which is all that is lost.
  (void)settings.Write("Window Position", texts.position);
  (void)settings.Write("Window Size", texts.size);
}

}  // namespace ravelin
