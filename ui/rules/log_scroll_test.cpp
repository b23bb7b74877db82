#include "ui/rules/log_scroll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravelin {
namespace {

LogScroll LogOf(int32_t lines) {
  LogScroll log;
  for (int32_t line = 1; line <= lines; ++line) log.LineShown(line);
  return log;
}

TEST(LogScrollTest, LineEndsAreCounted) {
  EXPECT_EQ(CountLogLines(""), 0);
  EXPECT_EQ(CountLogLines("no end"), 0);
  EXPECT_EQ(CountLogLines("one\r\n"), 1);
  EXPECT_EQ(CountLogLines("Your game version is: 1.03 English\r\n\r\n"), 2);
  EXPECT_EQ(CountLogLines("lf\nlone cr\rcr lf\r\n"), 3);
  EXPECT_EQ(CountLogLines("\r"), 1);
}

// Ten lines into an empty log: the view keeps the newest nine in view, and
// the thumb stands on the first visible line.
TEST(LogScrollTest, TheNewestNineLinesStayInView) {
  LogScroll log;
  for (int32_t line = 1; line <= 10; ++line) {
    log.LineShown(line);
    SCOPED_TRACE(line);
    EXPECT_EQ(log.LogLineCount, line);
    EXPECT_EQ(log.first_visible_line(), line <= 9 ? 0 : line - 9);
    EXPECT_EQ(log.ThumbCentreLine, log.first_visible_line());
  }
  EXPECT_EQ(log.first_visible_line(), 1) << "lines 2 to 10 are in view";
}

// Each case: a log of `lines` lines, scrolled to its newest page, then the
// commands; where the first visible line and the thumb end up.
TEST(LogScrollTest, ButtonsAndWheelKeepTheThumbInStep) {
  enum Command { kUp, kDown, kWheelUp, kWheelDown, kSmallWheel, kHiddenLine, kLine };
  struct Case {
    const char* name;
    int32_t lines;
    std::vector<Command> commands;
    int32_t first_visible;
    int32_t thumb;
  };
  const Case kCases[] = {
      {"up from the newest page", 20, {kUp}, 10, 14},
      {"up at the top does nothing but centre the thumb", 5, {kUp}, 0, 4},
      {"down stops at the last full page", 20, {kUp, kUp, kDown, kDown, kDown}, 11, 15},
      {"down never scrolls a page or less of text", 9, {kDown}, 0, 4},
      {"a notch up is three lines", 20, {kWheelUp}, 8, 12},
      {"a notch down (-80) is two lines", 20, {kWheelUp, kWheelDown}, 10, 14},
      {"the wheel stops at the top", 5, {kWheelUp}, 0, 4},
      {"a delta under 40 scrolls nothing", 20, {kSmallWheel}, 11, 15},
      {"a hidden line puts the thumb on the first visible line", 20, {kUp, kHiddenLine}, 10, 10},
      {"a new line brings the newest page back", 20, {kUp, kUp, kUp, kLine}, 12, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogScroll log = LogOf(c.lines);
    int32_t lines = c.lines;
    for (Command command : c.commands) {
      switch (command) {
        case kUp:
          log.ScrollUp();
          break;
        case kDown:
          log.ScrollDown();
          break;
        case kWheelUp:
          log.Wheel(120);
          break;
        case kWheelDown:
          log.Wheel(-80);
          break;
        case kSmallWheel:
          log.Wheel(39);
          break;
        case kHiddenLine:
          log.HiddenLineWritten();
          break;
        case kLine:
          log.LineShown(++lines);
          break;
      }
    }
    EXPECT_EQ(log.first_visible_line(), c.first_visible);
    EXPECT_EQ(log.ThumbCentreLine, c.thumb);
    EXPECT_EQ(log.LogLineCount, lines);
  }
}

// Where the view moved by itself (the keyboard, a selection), the thumb
// follows at the next check, once.
TEST(LogScrollTest, TheThumbFollowsAViewThatMovedItself) {
  LogScroll log = LogOf(30);
  log.LastFirstVisibleLine = log.first_visible_line();
  EXPECT_FALSE(log.CheckFirstVisibleLine());
  log.ViewMovedTo(3);
  EXPECT_TRUE(log.CheckFirstVisibleLine());
  EXPECT_EQ(log.ThumbCentreLine, 7);
  EXPECT_EQ(log.LastFirstVisibleLine, 3);
  EXPECT_FALSE(log.CheckFirstVisibleLine());
  log.ViewMovedTo(500);
  EXPECT_EQ(log.first_visible_line(), 29) << "kept within the text";
}

// The window's initialisation stores the line count as the thumb's range,
// also where no line has moved the thumb yet.
TEST(LogScrollTest, TheWindowsStartSetsTheRange) {
  LogScroll log = LogOf(4);
  log.HiddenLineWritten();
  log.WindowInitialised();
  EXPECT_EQ(log.LogLineCount, 4);
  EXPECT_EQ(log.ThumbCentreLine, 0);
}

}  // namespace
}  // namespace ravelin
