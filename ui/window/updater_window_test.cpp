// The main window offscreen: its layout, its commands, its log and thumb,
// its placement and its pictures.

#include "ui/window/updater_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "core/message_catalogue.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_services.h"
#include "ui/rules/log_scroll.h"
#include "ui/rules/web_address.h"
#include "ui/rules/window_layout.h"
#include "ui/window/bar_meter.h"
#include "ui/window/bitmap_button.h"
#include "ui/window/hover_button.h"
#include "ui/window/log_view.h"
#include "ui/window/qt_colour.h"
#include "ui/window/window_test_support.h"

namespace ravelin {
namespace {

using test_support::ColourAt;
using test_support::Picture;

// Delivers one mouse event straight to the widget before returning. The button is the one whose
// state changed and buttons are those held once the event has happened, so a move in mid-drag
// passes NoButton with LeftButton held, and a release passes LeftButton with NoButton. Local and
// screen positions are both the caller's, since a drag of the window itself depends on the screen
// position.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons buttons, QPoint global) {
  QMouseEvent event(type, QPointF(at), QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// The delta goes in as the vertical angle delta, with no pixel delta and no scroll phase, as a
// plain mouse wheel gives it. The event goes to the widget named, whatever lies under the point
// (10,10).
void SendWheel(QWidget* widget, int delta) {
  QWheelEvent event(QPointF(10, 10), QPointF(widget->mapToGlobal(QPoint(10, 10))), QPoint(),
                    QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// A skin of `size` whose every pixel tells where it is: red the column,
// green the row (both modulo 256), blue 77.
QImage PositionSkin(QSize size) {
  QImage skin(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    // For example, the pixel at column 300, row 100 is red 44 (300 - 256), green 100, blue 77, so
    // a shifted picture shows up as a wrong colour.
    for (int x = 0; x < size.width(); ++x) skin.setPixel(x, y, qRgb(x % 256, y % 256, 77));
  }
  return skin;
}

// Every test gets a window of its own with a counting logic attached, so counts, settings and
// opened addresses start afresh each time. The window is not shown until a test asks for it, which
// lets tests prepare text, skins or placement first.
class UpdaterWindowTest : public ::testing::Test {
 protected:
  // The logic is attached first, so that each command given later is counted. Update starts
  // enabled; a test that needs it disabled calls SetButtons again.
  void SetUp() override {
    window_.AttachLogic(&logic_);
    window_.SetWindowText(WindowText::kUpdateCaption, "Update");
    window_.SetButtons(true, "Close");
  }

  // Waits for the window system to expose the window, because focus, clicks and layout are tested
  // on a window that is really up. A failed wait is recorded and ends this helper, not the test
  // that called it.
  void Show() {
    window_.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // Each text has exactly one line end, so the log grows by count lines, numbered from 1.
  void AppendLines(int count) {
    for (int line = 1; line <= count; ++line) {
      window_.AppendLogLine(QString("Line %1\r\n").arg(line), kWhite);
    }
  }

  // The log's first visible line as it shows, which the scroll state must
  // agree with.
  int32_t ShownFirstLine() {
    // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void. Every
    // test that reads the first line through here also checks that the view and the scroll state
    // have not drifted apart.
    EXPECT_EQ(window_.log_view()->FirstVisibleLine(), window_.log_scroll().first_visible_line());
    return window_.log_view()->FirstVisibleLine();
  }

  // Declared before the window and so destroyed after it: the folder outlives the window that
  // loads pictures from it.
  test_support::TempFolder folder_;
  test_support::TestWindow test_window_;
  // These references name the parts inside test_window_, not copies, so test_window_ has to stay
  // declared above them: members are initialised in the order of their declaration.
  AppContext& context_ = test_window_.context;
  test_support::MemoryWindowSettings& settings_ = test_window_.settings;
  test_support::CountingLogic& logic_ = test_window_.logic;
  std::vector<std::string>& opened_ = test_window_.opened;
  UpdaterWindow& window_ = test_window_.window;
};

TEST_F(UpdaterWindowTest, ControlsFollowTheLayout) {
  EXPECT_EQ(window_.size(), QSize(618, 447));
  EXPECT_TRUE(window_.windowFlags().testFlag(Qt::FramelessWindowHint));
  struct Case {
    const char* name;
    QWidget* control;
    int id;
  };
  // These controls must fill their layout rectangle exactly, position and size.
  const Case kCases[] = {
      {"log", window_.log_view(), kLogId},
      {"updater label", window_.label(WindowText::kUpdaterVersionLabel), kUpdaterVersionLabelId},
      {"game label", window_.label(WindowText::kGameVersionLabel), kGameVersionLabelId},
      {"detail bar", window_.bar(ProgressBarId::kDetail), kDetailBarId},
      {"main bar", window_.bar(ProgressBarId::kMain), kMainBarId},
      {"minimise", window_.minimise_button(), kMinimiseButtonId},
      {"close", window_.close_button(), kCloseButtonId},
      {"thumb", window_.thumb(), kScrollThumbId},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.control->geometry(), ToQRect(LayoutOf(c.id).rect)) << c.name;
  }
  struct Button {
    QWidget* control;
    int id;
  };
  // Only the top left corner is compared for these four. The sizes of Update and the scroll up
  // button are checked with the artwork, in TheBuiltInArtworkIsShown.
  for (Button b : {Button{window_.update_button(), kUpdateButtonId},
                   Button{window_.cancel_button(), kCancelButtonId},
                   Button{window_.scroll_up_button(), kScrollUpButtonId},
                   Button{window_.scroll_down_button(), kScrollDownButtonId}}) {
    EXPECT_EQ(b.control->pos(), ToQRect(LayoutOf(b.id).rect).topLeft()) << b.id;
  }
  // The logos have no entry in the layout table used above; their places come from the two hot
  // spot functions.
  EXPECT_EQ(window_.maker_logo()->geometry(), ToQRect(MakerLogoHotSpot()));
  EXPECT_EQ(window_.publisher_logo()->geometry(), ToQRect(PublisherLogoHotSpot()));
  EXPECT_EQ(window_.maker_logo()->url(), MakerGamePageAddress());
  EXPECT_EQ(window_.publisher_logo()->url(), PublisherPageAddress());
}

TEST_F(UpdaterWindowTest, EveryControlHasAnAccessibleName) {
  // Direct children only, so that the inner widgets of a control, such as the log's viewport, are
  // not asked for a name. A control added to the window without a name fails here, and the message
  // gives its class.
  for (QWidget* child : window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_FALSE(child->accessibleName().isEmpty()) << child->metaObject()->className();
  }
}

TEST_F(UpdaterWindowTest, TopThirtyPixelsDragTheWindow) {
  Show();
  struct Case {
    int y;
    bool moves;
  };
  // Row 29 is the last that drags and row 30 the first that does not; 0 and 200 stand for the
  // inside of each zone.
  for (Case c : {Case{29, true}, Case{30, false}, Case{0, true}, Case{200, false}}) {
    SCOPED_TRACE(c.y);
    // An earlier case may have moved the window, so each one starts from the same place. The
    // position is then read back, not assumed.
    window_.move(100, 100);
    QPoint start = window_.pos();
    QPoint at(300, c.y);
    // The screen positions are all worked out from the starting position, so the pointer's path
    // does not shift when the window moves under it. For row 29 and a window at (100,100) the
    // pointer goes from (400,129) to (425,144), and the window must end at (125,115).
    SendMouse(&window_, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, start + at);
    SendMouse(&window_, QEvent::MouseMove, at + QPoint(25, 15), Qt::NoButton, Qt::LeftButton,
              start + at + QPoint(25, 15));
    SendMouse(&window_, QEvent::MouseButtonRelease, at + QPoint(25, 15), Qt::LeftButton,
              Qt::NoButton, start + at + QPoint(25, 15));
    EXPECT_EQ(window_.pos(), c.moves ? start + QPoint(25, 15) : start);
  }
}

TEST_F(UpdaterWindowTest, ScrollingDownStopsAtTheLastPage) {
  AppendLines(20);
  Show();
  EXPECT_EQ(ShownFirstLine(), 11) << "the newest nine lines, written before the window showed";
  for (int i = 0; i < 3; ++i) QTest::mouseClick(window_.scroll_up_button(), Qt::LeftButton);
  EXPECT_EQ(ShownFirstLine(), 8);
  // The thumb's position is the middle one of the nine visible lines, four below the first: 8 + 4
  // = 12. Its range is the number of lines in the log.
  EXPECT_EQ(window_.thumb()->position(), 12);
  EXPECT_EQ(window_.thumb()->range(), 20);
  for (int i = 0; i < 5; ++i) QTest::mouseClick(window_.scroll_down_button(), Qt::LeftButton);
  EXPECT_EQ(ShownFirstLine(), 11) << "20 - 9";
  EXPECT_EQ(window_.thumb()->position(), 15);
}

TEST_F(UpdaterWindowTest, AShortLogNeverScrollsDown) {
  Show();
  // Nine lines exactly fill the page, so the last page starts at 9 - 9 = 0 and there is nowhere to
  // go.
  AppendLines(9);
  QTest::mouseClick(window_.scroll_down_button(), Qt::LeftButton);
  EXPECT_EQ(ShownFirstLine(), 0);
}

TEST_F(UpdaterWindowTest, TheWheelScrollsAFortiethOfItsDelta) {
  Show();
  AppendLines(30);
  struct Case {
    int delta;
    int32_t first_line;
  };
  // The wheel has to work the same over the log and over the rest of the window, which receive the
  // event through different widgets.
  for (QWidget* target : {window_.log_view()->viewport(), static_cast<QWidget*>(&window_)}) {
    // A positive delta scrolls up: 120 / 40 = 3 lines, from 11 to 8, and -80 gives two lines down,
    // to 13. The division drops the fraction toward zero, so 39 and -39 both leave the log at 11;
    // rounding downward would turn -39 into a whole line and give 12.
    for (Case c : {Case{120, 8}, Case{39, 11}, Case{-80, 13}, Case{-39, 11}}) {
      SCOPED_TRACE(testing::Message() << c.delta << " on " << target->metaObject()->className());
      for (int i = 0; i < 30; ++i) window_.ScrollLogDown();
      for (int i = 0; i < 10; ++i) window_.ScrollLogUp();
      ASSERT_EQ(ShownFirstLine(), 11);
      SendWheel(target, c.delta);
      EXPECT_EQ(ShownFirstLine(), c.first_line);
      EXPECT_EQ(window_.thumb()->position(), c.first_line + 4);
    }
  }
}

TEST_F(UpdaterWindowTest, DraggingTheThumbMovesTheLog) {
  Show();
  AppendLines(170);
  ScrollThumb* thumb = window_.thumb();
  QPoint at(6, 40);
  SendMouse(thumb, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton,
            thumb->mapToGlobal(at));
  EXPECT_EQ(ShownFirstLine(), 76);
  SendMouse(thumb, QEvent::MouseMove, {6, 84}, Qt::NoButton, Qt::LeftButton,
            thumb->mapToGlobal(QPoint(6, 84)));
  SendMouse(thumb, QEvent::MouseButtonRelease, {6, 84}, Qt::LeftButton, Qt::NoButton,
            thumb->mapToGlobal(QPoint(6, 84)));
  // A drag can go past the last page as the scroll buttons know it, which for 170 lines would
  // start at 170 - 9 = 161. The centre line checked next is again four below the first: 162 + 4 =
  // 166.
  EXPECT_EQ(ShownFirstLine(), 162);
  EXPECT_EQ(window_.log_scroll().ThumbCentreLine, 166);
}

TEST_F(UpdaterWindowTest, EnterLeavesTheWindowOpenAndEscapeCancels) {
  Show();
  // Qt gives a widget the keyboard focus only while its window is active, so the setFocus calls
  // below need this wait.
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  // Enter is tried both on a button, where it could count as a press, and in the log, where it
  // could pass on to the window.
  for (QWidget* focus : {static_cast<QWidget*>(window_.update_button()),
                         static_cast<QWidget*>(window_.log_view())}) {
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Return);
    QTest::keyClick(focus, Qt::Key_Enter);
  }
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(logic_.updates, 0);
  EXPECT_EQ(logic_.cancels, 0);
  // Sent to the log, not the window, so the key must find its way from the focused control to
  // Cancel. The counters are never reset, so each way of cancelling below has to add exactly one.
  QTest::keyClick(window_.log_view(), Qt::Key_Escape);
  EXPECT_EQ(logic_.cancels, 1);
  // The close request must be refused as well as counted: the window stays up until the logic
  // decides to take it down.
  window_.close();
  EXPECT_EQ(logic_.cancels, 2) << "the system's close is Cancel";
  EXPECT_TRUE(window_.isVisible()) << "the logic closes the window, not the close box";
  QTest::mouseClick(window_.close_button(), Qt::LeftButton);
  EXPECT_EQ(logic_.cancels, 3);
  QTest::mouseClick(window_.cancel_button(), Qt::LeftButton);
  EXPECT_EQ(logic_.cancels, 4);
  EXPECT_EQ(logic_.updates, 0);
}

TEST_F(UpdaterWindowTest, TabGoesFromUpdateToCancelToTheLog) {
  Show();
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  // setFocus without a reason does not count as focus from the keyboard, so the caption is the
  // last thing the button draws. The Tab key below does count, and the focus rectangle is then
  // drawn last.
  window_.update_button()->setFocus();
  EXPECT_EQ(window_.update_button()->CurrentDrawing().back().kind, DrawOperation::Kind::kCaption)
      << "no focus rectangle while the focus did not come with the keyboard";
  // Each Tab goes to whichever widget has the focus now, as the real keyboard would send it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_.cancel_button());
  EXPECT_EQ(window_.cancel_button()->CurrentDrawing().back().kind, DrawOperation::Kind::kFocusRect);
  test_support::SaveScreenshot(window_.grab().toImage(), "window-keyboard-focus");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_.log_view());
  // The log must let Tab through to move the focus. Three presses lead back to Update, which shows
  // that the arrows, logos and other controls are not stops on the way.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_.update_button());
  QTest::keyClick(window_.update_button(), Qt::Key_Space);
  EXPECT_EQ(logic_.updates, 1) << "Space presses the focused button";
}

TEST_F(UpdaterWindowTest, UpdateRemembersShiftAndCtrl) {
  Show();
  QTest::mouseClick(window_.update_button(), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(logic_.updates, 1);
  // The modifiers travel with the click and are asked for only afterwards, so the window has to
  // keep them from the moment Update is pressed.
  KeyboardState keys = window_.KeyboardAtUpdate();
  EXPECT_TRUE(keys.shift_held);
  EXPECT_FALSE(keys.ctrl_held);
  // The second click replaces what was remembered and does not add to it: Shift must be gone
  // again.
  QTest::mouseClick(window_.update_button(), Qt::LeftButton, Qt::ControlModifier);
  keys = window_.KeyboardAtUpdate();
  EXPECT_FALSE(keys.shift_held);
  EXPECT_TRUE(keys.ctrl_held);
}

TEST_F(UpdaterWindowTest, DisabledUpdateTakesNoClick) {
  Show();
  // One call sets both things: whether Update is enabled and what Cancel says.
  window_.SetButtons(false, "Cancel");
  QTest::mouseClick(window_.update_button(), Qt::LeftButton);
  EXPECT_EQ(logic_.updates, 0);
  EXPECT_EQ(window_.cancel_button()->text(), "Cancel");
}

TEST_F(UpdaterWindowTest, PlacementIsRestoredWhenTheWindowFits) {
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Where the window goes when the stored position cannot be used: the middle of the screen's
  // available area, with odd remainders dropped.
  QPoint centred(area.left() + (area.width() - 618) / 2, area.top() + (area.height() - 447) / 2);
  struct Case {
    const char* position;
    const char* size;
    QPoint at;
  };
  // Positions here count from the corner of the available area. One to the left of it or far to
  // the right is replaced by the centre. The stored size has no say: neither 1,1 nor 5000,5000
  // changes the window's size or keeps a good position from being used.
  const Case kCases[] = {
      {"-5,100", "618,447", centred},
      {"10,20", "618,447", area.topLeft() + QPoint(10, 20)},
      {"10,20", "1,1", area.topLeft() + QPoint(10, 20)},
      {"10,20", "5000,5000", area.topLeft() + QPoint(10, 20)},
      {"100000,20", "618,447", centred},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    // Adds the corner of the available area, so the cases hold on a screen where a panel moves
    // that corner away from (0,0).
    QPoint stored = area.topLeft() + QPoint(QString(c.position).section(',', 0, 0).toInt(),
                                            QString(c.position).section(',', 1, 1).toInt());
    settings_.values = {
        {"Window Position", QString("%1,%2").arg(stored.x()).arg(stored.y()).toStdString()},
        {"Window Size", c.size}};
    window_.RestoreWindowPlacement();
    EXPECT_EQ(window_.pos(), c.at);
    EXPECT_EQ(window_.size(), QSize(618, 447));
  }
  window_.move(area.topLeft() + QPoint(33, 44));
  window_.SaveWindowPlacement();
  EXPECT_EQ(settings_.values["Window Position"],
            QString("%1,%2").arg(area.left() + 33).arg(area.top() + 44).toStdString());
  EXPECT_EQ(settings_.values["Window Size"], "618,447");
}

// Without a skin the built-in picture fills the window; the buttons and
// the thumb take their strips.
TEST_F(UpdaterWindowTest, TheBuiltInArtworkIsShown) {
  QImage built_in(":/ravelin/background.bmp");
  ASSERT_EQ(built_in.size(), QSize(618, 447));
  Show();
  EXPECT_TRUE(window_.built_in_picture_shown());
  QImage picture = Picture(window_);
  for (QPoint at : {QPoint(0, 0), QPoint(300, 100), QPoint(5, 200), QPoint(617, 446)}) {
    // Both pictures are compared in the same 32-bit format, since equal colours must give equal
    // pixel values here.
    EXPECT_EQ(picture.pixel(at), built_in.convertToFormat(QImage::Format_RGB32).pixel(at))
        << at.x() << "," << at.y();
  }
  EXPECT_EQ(window_.update_button()->size(), QSize(120, 30));
  EXPECT_EQ(window_.scroll_up_button()->size(), QSize(18, 18));
  EXPECT_EQ(window_.update_button()->config().style, kStripStyle);
  EXPECT_TRUE(window_.thumb()->bitmap_mode());
  EXPECT_EQ(window_.minimise_button()->size(), QSize(16, 16));
  // The comparison includes the order in which the icon's sizes are listed, the large one first.
  EXPECT_EQ(window_.windowIcon().availableSizes(), (QList<QSize>{QSize(256, 256), QSize(32, 32)}));
}

TEST_F(UpdaterWindowTest, ALargeSkinIsCentredAndCropped) {
  QString path = QString::fromStdString(folder_.path()) + "/big.bmp";
  ASSERT_TRUE(PositionSkin({700, 500}).save(path, "BMP"));
  ASSERT_TRUE(window_.LoadBackground(path.toStdString()));
  // Loading a skin does not hide the built-in picture; the caller has to do that itself.
  window_.ShowBuiltInPicture(false);
  Show();
  QImage picture = Picture(window_);
  for (QPoint at :
       {QPoint(0, 0), QPoint(300, 100), QPoint(5, 200), QPoint(617, 446), QPoint(250, 240)}) {
    SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
    // The parts cut off on the left and at the top: (700 - 618) / 2 = 41 and (500 - 447) / 2 = 26,
    // the half pixel dropped.
    int x = at.x() + 41;
    int y = at.y() + 26;
    // Colour values have red in the lowest byte and blue in the third, the reverse of Qt's order.
    // The window's point (300,100) shows the skin's (341,126), so red is 341 - 256 = 85 and green
    // 126.
    EXPECT_EQ(ColourAt(picture, at.x(), at.y()),
              static_cast<uint32_t>((x % 256) | (y % 256) << 8 | 77 << 16));
  }
  // A failed load also drops the skin that was there before, so the window is left with no
  // background picture.
  EXPECT_FALSE(
      window_.LoadBackground((QString::fromStdString(folder_.path()) + "/none.bmp").toStdString()));
  EXPECT_FALSE(window_.has_background());
}

TEST_F(UpdaterWindowTest, ASmallSkinIsCentredOnTheOutlines) {
  QString path = QString::fromStdString(folder_.path()) + "/small.bmp";
  ASSERT_TRUE(PositionSkin({400, 300}).save(path, "BMP"));
  ASSERT_TRUE(window_.LoadBackground(path.toStdString()));
  window_.ShowBuiltInPicture(false);
  Show();
  QImage picture = Picture(window_);
  // (618 - 400) / 2 = 109 and (447 - 300) / 2 = 73, the half pixel dropped. The skin's first pixel
  // has red 0 and green 0, which leaves only blue 77 in the third byte.
  EXPECT_EQ(ColourAt(picture, 109, 73), 77u << 16) << "the skin's corner at (109,73)";
  EXPECT_EQ(ColourAt(picture, 0, 0), kOutlineColour) << "the window's outline";
  // The skin covers columns 109 to 508 and rows 73 to 372. This point lies outside it and off the
  // outlines, so it is plain black.
  EXPECT_EQ(ColourAt(picture, 21, 400), 0u);
  EXPECT_EQ(ColourAt(picture, 600, 380), kOutlineColour) << "the scroll column's outline";
}

TEST_F(UpdaterWindowTest, LogShowsItsColouredLines) {
  Show();
  window_.AppendLogLine("Your game version is: 1.03 English\r\n\r\n", kWhite);
  window_.AppendLogLine("Unable to reach the patch server\r\n", kRed);
  window_.AppendLogLine("Patch complete\r\n", kGreen);
  // The first text ends in two line ends and counts as two lines: 2 + 1 + 1 = 4.
  EXPECT_EQ(window_.log_scroll().LogLineCount, 4);
  QImage log = Picture(*window_.log_view());
  for (Colour colour : {kWhite, kRed, kGreen}) {
    EXPECT_TRUE(test_support::ShowsColour(log, colour, kLogBackgroundColour)) << colour;
  }
  // No yellow line was written; this shows that the colour search can also fail.
  EXPECT_FALSE(test_support::ShowsColour(log, kYellow, kLogBackgroundColour));
  EXPECT_EQ(ColourAt(log, 550, 110), kLogBackgroundColour);
}

// Lines and bar values handed over in one go show as the same calls one by
// one would: the same text and colours, the same scroll state, each bar at
// its last values; also for a long line that wraps and for texts of several
// lines.
TEST_F(UpdaterWindowTest, ABatchOfLinesAndBarsShowsAsTheCallsOneByOne) {
  const QString long_line = QString("Patching File ").repeated(12) + "\r\n";
  std::vector<WindowView::LineOrBar> batch;
  // Leaves is_bar untouched: a new entry counts as text until the other helper marks it as a bar.
  auto line = [&](const QString& text, Colour colour) {
    batch.emplace_back();
    batch.back().text = text;
    batch.back().colour = colour;
  };
  auto bar = [&](ProgressBarId which, int32_t position) {
    batch.emplace_back();
    batch.back().is_bar = true;
    batch.back().bar = which;
    batch.back().state = {.lower = 0, .upper = 300, .position = position};
  };
  // Mixes text and bar values so that the batch has to keep the lines in order while only the last
  // value of each bar matters. The detail bar gets two values each round and ends at 29 + 1 = 30;
  // the main bar ends at 29.
  for (int i = 0; i < 30; ++i) {
    line(QString("Patching File data\\file%1.bif\r\n").arg(i), i % 3 == 0 ? kGreen : kWhite);
    bar(ProgressBarId::kDetail, i);
    bar(ProgressBarId::kDetail, i + 1);
    if (i % 10 == 0) line("two\r\nlines\r\n\r\n", kRed);
    if (i == 20) line(long_line, kYellow);
    bar(ProgressBarId::kMain, i);
  }
  // A text without a line end followed by one in another colour: the batch must treat the seam
  // between them just as two separate calls do.
  line("no line end", kWhite);
  line(" but a next line\r\n", kRed);

  Show();
  // The second window shares the context and settings but has no logic attached, which is enough
  // for showing text and bars. It is shown before it gets its lines, as the first one is.
  UpdaterWindow one_by_one(context_, settings_, [](const std::string&) {});
  one_by_one.ShowWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&one_by_one));
  for (const WindowView::LineOrBar& shown : batch) {
    if (shown.is_bar) {
      one_by_one.SetProgress(shown.bar, shown.state);
    } else {
      one_by_one.AppendLogLine(shown.text, shown.colour);
    }
  }
  window_.ShowLinesAndBars(batch);

  EXPECT_EQ(window_.log_view()->toPlainText(), one_by_one.log_view()->toPlainText());
  // The HTML form carries the colour of each piece of text, which the plain text compared above
  // leaves out.
  EXPECT_EQ(window_.log_view()->document()->toHtml(), one_by_one.log_view()->document()->toHtml())
      << "the same colours";
  int32_t unwrapped = 0;
  for (const WindowView::LineOrBar& shown : batch) {
    // Counts the lines from the line ends alone. The log's own count must be higher, which proves
    // that the long line really wrapped and that the comparisons below cover that case.
    if (!shown.is_bar) unwrapped += CountLogLines(shown.text.toStdString());
  }
  EXPECT_GT(window_.log_scroll().LogLineCount, unwrapped) << "the long line wraps";
  EXPECT_EQ(window_.log_scroll().LogLineCount, one_by_one.log_scroll().LogLineCount);
  EXPECT_EQ(window_.log_scroll().ThumbCentreLine, one_by_one.log_scroll().ThumbCentreLine);
  EXPECT_EQ(window_.log_scroll().first_visible_line(),
            one_by_one.log_scroll().first_visible_line());
  EXPECT_EQ(ShownFirstLine(), one_by_one.log_view()->FirstVisibleLine());
  for (ProgressBarId which : {ProgressBarId::kMain, ProgressBarId::kDetail}) {
    EXPECT_EQ(window_.bar(which)->state(), one_by_one.bar(which)->state());
  }
  EXPECT_EQ(window_.bar(ProgressBarId::kDetail)->state().position, 30);
}

TEST_F(UpdaterWindowTest, CopyAllSpeaksTheGamesLanguage) {
  Show();
  // Set while the window is already up, so the menu has to look up its text when it opens.
  context_.LanguageOffset = 400;
  QString offered;
  QTimer picker;
  // The menu may keep the event below from returning until it is closed, so a timer makes the
  // choice. It tries every 10 milliseconds until a menu is up, then stops itself so that the
  // choice is made once.
  QObject::connect(&picker, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    picker.stop();
    // The text is copied before Return closes the menu, as the action need not outlive it.
    offered = menu->actions().first()->text();
    menu->setActiveAction(menu->actions().first());
    QTest::keyClick(menu, Qt::Key_Return);
  });
  picker.start(10);
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          window_.log_view()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(window_.log_view()->viewport(), &event);
  // The second check keeps the first from passing merely because the table gave the English words.
  EXPECT_EQ(offered.toStdString(), LoadTableMessage(context_, 2123));
  EXPECT_NE(offered, "Copy All");
}

TEST_F(UpdaterWindowTest, LogosOpenTheirPages) {
  Show();
  QTest::mouseClick(window_.maker_logo(), Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseClick(window_.publisher_logo(), Qt::LeftButton, {}, QPoint(10, 10));
  // The whole list is compared, so each click opens exactly one page, in the order of the clicks.
  EXPECT_EQ(opened_, (std::vector<std::string>{MakerGamePageAddress(), PublisherPageAddress()}));
}

TEST_F(UpdaterWindowTest, EastAsianFontsComeFromNotoCjk) {
  struct Case {
    int character_set;
    const char* family;
  };
  for (Case c : {Case{128, "Noto Sans CJK JP"}, Case{129, "Noto Sans CJK KR"},
                 Case{136, "Noto Sans CJK TC"}}) {
    SCOPED_TRACE(c.character_set);
    ASSERT_TRUE(window_.CreateLanguageFont({c.character_set, ""}));
    // QFontInfo names the font actually found, not the one asked for, so this test needs the Noto
    // CJK fonts installed.
    EXPECT_EQ(QFontInfo(window_.language_font()).family(), c.family);
  }
  // The log takes the last font created, the TC one from the loop, even though the character set
  // given here is 128. With the second value false the buttons keep their own font; with true, as
  // below, they change too.
  window_.UseLanguageFont({128, false});
  EXPECT_EQ(QFontInfo(window_.log_view()->font()).family(), "Noto Sans CJK TC");
  EXPECT_NE(QFontInfo(window_.update_button()->font()).family(), "Noto Sans CJK TC");
  window_.UseLanguageFont({std::nullopt, true});
  EXPECT_EQ(QFontInfo(window_.update_button()->font()).family(), "Noto Sans CJK TC");
  EXPECT_EQ(QFontInfo(window_.cancel_button()->font()).family(), "Noto Sans CJK TC");
}

// The window as a player sees it, kept as pictures in the build folder.
void ShowSession(UpdaterWindow& window, const QString& title, const QString& version,
                 const std::vector<std::pair<QString, Colour>>& lines, const QString& update,
                 const QString& cancel) {
  window.SetWindowText(WindowText::kTitle, title);
  window.SetWindowText(WindowText::kGameVersionLabel, version);
  window.SetWindowText(WindowText::kUpdaterVersionLabel, "Ravelin Version: 1.0.0.1");
  window.SetWindowText(WindowText::kUpdateCaption, update);
  window.SetButtons(false, cancel);
  // A line end is added to each text, so a first line that already brings its own leaves an empty
  // line after it.
  for (const auto& [text, colour] : lines) window.AppendLogLine(text + "\r\n", colour);
  // The values are lower end, upper end and position first, so the main bar stands at 62 of 100
  // and the detail bar at 35.
  window.SetProgress(ProgressBarId::kMain, {0, 100, 62, 1});
  window.SetProgress(ProgressBarId::kDetail, {0, 100, 35, 1});
  window.FinishInitialisation();
}

TEST_F(UpdaterWindowTest, ScreenshotInEnglish) {
  ShowSession(window_, "Ravelin - Your game version is: 1.03 English",
              "Your game version is: 1.03 English",
              {{"Your game version is: 1.03 English\r\n", kWhite},
               {"Connecting to the patch server...", kWhite},
               {"Downloading Patch File: xq_patch_104_English.zip", kWhite},
               {"Patching File: data\\zarnoth.exe", kWhite},
               {"Patching File: data\\maps\\harbour.tga", kWhite},
               {"The patch server could not be reached; trying the next one.", kRed},
               {"Patch applied: version 1.04", kGreen}},
              "Update", "Cancel");
  Show();
  // Checks only that the picture could be saved; how it looks is for a person to judge.
  EXPECT_TRUE(test_support::SaveScreenshot(window_.grab().toImage(), "window-english"));
}

TEST_F(UpdaterWindowTest, ScreenshotInJapanese) {
  // The font has to be created before it can be used, and true gives it to the buttons as well,
  // whose captions are Japanese here.
  ASSERT_TRUE(window_.CreateLanguageFont({128, ""}));
  window_.UseLanguageFont({128, true});
  ShowSession(window_, "Ravelin - ゲームのバージョン: 1.03 Japanese",
              "ゲームのバージョン: 1.03 Japanese",
              {{"ゲームのバージョン: 1.03 Japanese\r\n", kWhite},
               {"パッチサーバーに接続しています...", kWhite},
               {"パッチファイルをダウンロードしています: xq_patch_104_Japanese.zip", kWhite},
               {"ファイルを更新しています: data\\zarnoth.exe", kWhite},
               {"更新が完了しました。", kGreen}},
              "アップデート", "キャンセル");
  Show();
  EXPECT_TRUE(test_support::SaveScreenshot(window_.grab().toImage(), "window-japanese"));
}

TEST_F(UpdaterWindowTest, ScreenshotInGermanWithASkin) {
  // RAVELIN_DEMO_SKINS has to be a string literal, since the compiler joins it to the file name
  // that follows.
  ASSERT_TRUE(window_.LoadBackground(RAVELIN_DEMO_SKINS "/updaterbkgnd2.bmp"));
  window_.ShowBuiltInPicture(false);
  ShowSession(window_, "Ravelin - Ihre Spielversion ist: 1.03 German",
              "Ihre Spielversion ist: 1.03 German",
              {{"Ihre Spielversion ist: 1.03 German\r\n", kWhite},
               {"Verbindung zum Patch-Server wird hergestellt...", kWhite},
               {"Patch-Datei wird heruntergeladen: xq_patch_104_German.zip", kWhite},
               {"Datei wird gepatcht: data\\zarnoth.exe", kWhite},
               {"Der Server ist nicht erreichbar; der nächste wird versucht.", kRed}},
              "Aktualisieren", "Abbrechen");
  Show();
  EXPECT_TRUE(test_support::SaveScreenshot(window_.grab().toImage(), "window-german-skin"));
}

}  // namespace
}  // namespace ravelin
