// The main window on a screen of twice the usual density
// (QT_SCALE_FACTOR=2): the whole window scales, its text drawn at the
// screen's own resolution.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/test_services.h"
#include "ui/window/log_view.h"
#include "ui/window/updater_window.h"
#include "ui/window/window_test_support.h"

namespace ravelin {
namespace {

TEST(UpdaterWindowScaledTest, TheWholeWindowDoublesAndStaysSharp) {
  test_support::TestServices services;
  test_support::RecordingUserInterface ui;
  test_support::FakeClock clock;
  AppContext context(services.For(ui, clock));
  test_support::MemoryWindowSettings settings;
  UpdaterWindow window(context, settings, [](const std::string&) {});
  window.SetWindowText(WindowText::kGameVersionLabel, "Your game version is: 1.03 English");
  window.SetWindowText(WindowText::kUpdaterVersionLabel, "Ravelin Version: 1.0.0.1");
  window.SetWindowText(WindowText::kUpdateCaption, "Update");
  window.SetButtons(true, "Close");
  window.AppendLogLine("Your game version is: 1.03 English\r\n\r\n", kWhite);
  window.AppendLogLine("Your game is up to date.\r\n", kGreen);
  window.SetProgress(ProgressBarId::kMain, {0, 100, 100, 1});
  window.FinishInitialisation();
  window.ShowWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  EXPECT_EQ(window.size(), QSize(618, 447)) << "in the window's own pixels";
  QImage picture = window.grab().toImage();
  EXPECT_EQ(picture.size(), QSize(1236, 894)) << "drawn at the screen's resolution";
  EXPECT_TRUE(test_support::SaveScreenshot(picture, "window-english-scale-2"));

  // The log's text is drawn in the screen's pixels: a green line shows
  // pixels of full green, as a pixel-doubled small picture would too, but
  // also single-pixel steps of its edges at the doubled resolution, which a
  // doubled picture never has.
  QImage log =
      picture
          .copy(QRect(window.log_view()->geometry().topLeft() * 2, window.log_view()->size() * 2))
          .convertToFormat(QImage::Format_RGB32);
  bool odd_edge = false;
  for (int y = 0; y + 1 < log.height() && !odd_edge; y += 2) {
    for (int x = 0; x < log.width(); ++x) {
      if (log.pixel(x, y) != log.pixel(x, y + 1)) {
        odd_edge = true;
        break;
      }
    }
  }
  EXPECT_TRUE(odd_edge) << "the text was drawn at the doubled resolution, not enlarged";
}

}  // namespace
}  // namespace ravelin
