#pragma once

#include <cstdint>
#include <string_view>

namespace ravelin {

// How many lines `text` adds to a log that does not wrap: its line ends
// (CR LF, LF or a lone CR).
int32_t CountLogLines(std::string_view text);

// The scroll rules of the main window's log and its scroll thumb, apart from
// any toolkit: the log follows its newest lines as they come, the scroll
// buttons and the wheel move it within its text, and the thumb is kept in
// step. A window's drawing shows the log from first_visible_line() and the
// thumb from the three public values, which are the window's scroll state:
// the thumb's range (LogLineCount), position (ThumbCentreLine) and page
// (LogVisibleLines).
//
// The log's lines are counted as the view shows them: a view that wraps long
// lines passes its own count. Not thread-safe: the thread that owns the
// window calls it, which is where the front end carries out every call of
// the updater's port.
class LogScroll {
 public:
  // The lines the log shows at once, which the thumb treats as one page.
  static constexpr int32_t LogVisibleLines = 9;

  // A line was shown at the end of the log, which now holds `line_count`
  // lines: the log scrolls so that its last LogVisibleLines lines are in
  // view (never above its top), and the thumb stands at the first visible
  // line with the new line count as its range.
  void LineShown(int32_t line_count);
  // A debug line was written but not shown: the thumb goes back to the first
  // visible line, as after a shown line.
  void HiddenLineWritten();
  // The window's initialisation has ended: the thumb's range is the log's
  // line count.
  void WindowInitialised();

  // The scroll-up button: one line up (nothing at the top), thumb in step.
  void ScrollUp();
  // The scroll-down button: one line down unless the last page is already in
  // view (with a page or less of text, never), thumb in step.
  void ScrollDown();
  // The mouse wheel: -delta / 40 lines, truncated toward zero (one notch of
  // +120 is 3 lines up; a delta under 40 either way scrolls nothing), thumb
  // in step.
  void Wheel(int32_t delta);

  // The view moved its first visible line itself (the keyboard, a
  // selection), clamped to its text.
  void ViewMovedTo(int32_t first_visible_line);
  // Checked before each message while the log has the keyboard focus: when
  // the first visible line is not the one seen at the last check, the thumb
  // is put in step. True when it was.
  bool CheckFirstVisibleLine();

  int32_t line_count() const { return line_count_; }
  int32_t first_visible_line() const { return first_visible_line_; }

  int32_t LogLineCount = 0;
  int32_t ThumbCentreLine = 0;
  // The first visible line seen at the last check.
  int32_t LastFirstVisibleLine = 0;

 private:
  // Moves the first visible line by `lines`, kept within the text.
  void Scroll(int32_t lines);
  // The thumb centred on the page in view: the first visible line plus half
  // a page.
  void SyncScrollThumb();

  int32_t line_count_ = 0;
  int32_t first_visible_line_ = 0;
};

}  // namespace ravelin
