/*
 * Keeps the log's first visible line within its text and places the scroll thumb from it. Moves go
 * through Scroll, which clamps them; the thumb then takes either the first visible line itself or,
 * through SyncScrollThumb, the middle of the page. ViewMovedTo leaves the thumb alone until
 * CheckFirstVisibleLine notices the change.
 */
#include "ui/rules/log_scroll.h"

#include <algorithm>

namespace ravelin {

int32_t CountLogLines(std::string_view text) {
  int32_t lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    bool lone_cr = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    if (text[i] == '\n' || lone_cr) ++lines;
  }
  return lines;
}

void LogScroll::LineShown(int32_t line_count) {
  line_count_ = std::max(0, line_count);
  Scroll(line_count_ - LogVisibleLines - first_visible_line_);
  LogLineCount = line_count_;
  ThumbCentreLine = first_visible_line_;
}

void LogScroll::HiddenLineWritten() {
  LogLineCount = line_count_;
  ThumbCentreLine = first_visible_line_;
}

void LogScroll::WindowInitialised() { LogLineCount = line_count_; }

void LogScroll::ScrollUp() {
  Scroll(-1);
  SyncScrollThumb();
}

void LogScroll::ScrollDown() {
  if (first_visible_line_ < line_count_ - LogVisibleLines) Scroll(1);
  SyncScrollThumb();
}

void LogScroll::Wheel(int32_t delta) {
  // Widened first, since negating the smallest int32_t would overflow.
  Scroll(static_cast<int32_t>(-int64_t{delta} / 40));
  SyncScrollThumb();
}

void LogScroll::ViewMovedTo(int32_t first_visible_line) {
  first_visible_line_ = 0;
  Scroll(first_visible_line);
}

bool LogScroll::CheckFirstVisibleLine() {
  if (first_visible_line_ == LastFirstVisibleLine) return false;
  SyncScrollThumb();
  LastFirstVisibleLine = first_visible_line_;
  return true;
}

void LogScroll::Scroll(int32_t lines) {
  int64_t line = int64_t{first_visible_line_} + lines;
  first_visible_line_ =
      static_cast<int32_t>(std::clamp<int64_t>(line, 0, std::max(0, line_count_ - 1)));
}

void LogScroll::SyncScrollThumb() { ThumbCentreLine = first_visible_line_ + LogVisibleLines / 2; }

}  // namespace ravelin
