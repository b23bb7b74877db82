/*
 * Checks the bar arithmetic and, through the recording front end, exactly which redraws each call
 * causes. Each test starts with a fresh context and an empty record, so the redraw a range call
 * makes is part of the expected count.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/test_services.h"

namespace ravelin {
namespace {

using Redraw = test_support::RecordingUserInterface::BarRedraw;

class ProgressTest : public ::testing::Test {
 protected:
  test_support::TestServices services_;
  test_support::RecordingUserInterface ui_;
  test_support::FakeClock clock_;
  // Built from the three members above, which therefore have to be declared first.
  AppContext context_{services_.For(ui_, clock_)};
};

TEST_F(ProgressTest, RangeResetsTheBar) {
  // Lower, upper, position and step all differ from what a new range stores, so a field left over
  // from the old bar would show up.
  context_.progress.main = {5, 9, 7, 3};
  SetMainProgressRange(context_, 32768);
  SetDetailProgressRange(context_, 100);
  std::vector<Redraw> expected = {{ProgressBarId::kMain, {0, 32768, 0, 1}},
                                  {ProgressBarId::kDetail, {0, 100, 0, 1}}};
  EXPECT_EQ(ui_.bar_redraws, expected);
}

TEST_F(ProgressTest, PercentRedrawsOnlyWhenThePositionChanges) {
  SetMainProgressRange(context_, 100);
  SetMainProgressPercent(context_, 50);
  SetMainProgressPercent(context_, 50);
  // One redraw comes from the range and one from the first 50; the repeated 50 adds none.
  ASSERT_EQ(ui_.bar_redraws.size(), 2u);
  EXPECT_EQ(context_.progress.main.position, 50);
}

TEST_F(ProgressTest, PercentUsesTruncatingThirtyTwoBitArithmetic) {
  struct Case {
    ProgressBarState bar;
    int32_t percent;
    int32_t position;
  } cases[] = {
      {{0, 3, 0, 1}, 50, 1},                // 1.5 truncated
      {{10, 20, 0, 1}, 30, 13},             // lower bound added
      {{0, 100, 0, 1}, -7, -7},             // truncates toward zero
      {{0, 100000000, 0, 1}, 50, 7050327},  // 5e9 wraps in 32 bits before the division
  };
  for (const Case& c : cases) {
    // Stored directly because SetMainProgressRange can only make a lower bound of 0. For 10..20 at
    // 30 percent, the span 10 gives 300 / 100 = 3, plus 10 is 13. In the wrapping case, 5000000000
    // - 4294967296 = 705032704, and a hundredth of that is 7050327.
    context_.progress.main = c.bar;
    SetMainProgressPercent(context_, c.percent);
    EXPECT_EQ(context_.progress.main.position, c.position) << c.bar.upper << " " << c.percent;
  }
}

TEST_F(ProgressTest, StepStopsAtTheUpperBound) {
  SetMainProgressRange(context_, 2);
  StepMainProgress(context_);
  StepMainProgress(context_);
  StepMainProgress(context_);
  EXPECT_EQ(context_.progress.main.position, 2);
  // The three are the range and the two steps that reach 2.
  EXPECT_EQ(ui_.bar_redraws.size(), 3u) << "the step past the bound draws nothing";
}

TEST_F(ProgressTest, DetailPositionRedrawsOnlyOnChange) {
  SetDetailProgressRange(context_, 32768);
  SetDetailProgressPosition(context_, 100);
  SetDetailProgressPosition(context_, 100);
  SetDetailProgressPosition(context_, 40000);  // stored as given
  // The vectors compare in order and in full, so the repeated 100 must leave no entry and 40000
  // must appear unclamped above the bound of 32768.
  std::vector<Redraw> expected = {{ProgressBarId::kDetail, {0, 32768, 0, 1}},
                                  {ProgressBarId::kDetail, {0, 32768, 100, 1}},
                                  {ProgressBarId::kDetail, {0, 32768, 40000, 1}}};
  EXPECT_EQ(ui_.bar_redraws, expected);
}

}  // namespace
}  // namespace ravelin
