/*
 * Counts line ends as text is appended and keeps the scroll position within them; a CR LF pair
 * counts once, at its LF.
 */
#include "core/plain_log_view.h"

#include <algorithm>

namespace ravelin {

void PlainLogView::Append(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    bool lone_cr = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    if (text[i] == '\n' || lone_cr) ++line_count_;
  }
}

void PlainLogView::Scroll(int32_t lines) {
  // With no lines the upper bound is 0 and not -1, since std::clamp needs its bounds in order.
  first_visible_ = std::clamp(first_visible_ + lines, 0, std::max(0, line_count_ - 1));
}

}  // namespace ravelin
