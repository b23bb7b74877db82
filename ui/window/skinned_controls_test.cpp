// The skinned controls, drawn offscreen and driven by the mouse and keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "tests/support/temp_folder.h"
#include "ui/rules/window_layout.h"
#include "ui/window/bar_meter.h"
#include "ui/window/hover_button.h"
#include "ui/window/link_label.h"
#include "ui/window/log_view.h"
#include "ui/window/qt_colour.h"
#include "ui/window/scroll_thumb.h"
#include "ui/window/window_test_support.h"

namespace ravelin {
namespace {

using test_support::ColourAt;
using test_support::Picture;

constexpr Colour kMagenta = 0xFF00FF;

// A parent in one colour that nothing else uses, to show what a control
// leaves unpainted.
class Backdrop : public QWidget {
 public:
  Backdrop() { resize(700, 500); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ToQColor(kMagenta)); }
};

// Writes a strip of three frames of `frame` size in the three colours.
QString WriteStrip(const test_support::TempFolder& folder, QSize frame, Colour normal,
                   Colour pressed, Colour hover) {
  // Frames lie side by side: for 120 by 30 the image is 360 by 30 and its frames start at x 0, 120
  // and 240.
  QImage strip(frame.width() * 3, frame.height(), QImage::Format_RGB32);
  QPainter painter(&strip);
  Colour colours[] = {normal, pressed, hover};
  for (int k = 0; k < 3; ++k) {
    painter.fillRect(QRect(QPoint(k * frame.width(), 0), frame), ToQColor(colours[k]));
  }
  painter.end();
  QString path = QString::fromStdString(folder.path()) + "/strip.bmp";
  EXPECT_TRUE(strip.save(path, "BMP"));
  return path;
}

// The first row (from the top) of `picture` holding a pixel that is not
// `background`, or -1.
int FirstRowNotIn(const QImage& picture, Colour background) {
  // Rows are scanned from the top, so with the frame's colour as background the result is the
  // caption's top edge; a softened edge pixel counts as well.
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (ColourAt(picture, x, y) != background) return y;
    }
  }
  return -1;
}

// Hands the event straight to the widget, whose handler has run when this returns. `button` is the
// one that changed and `buttons` those held afterwards, so a release carries the left button and
// then none. The cursor itself stays where it was, which is why the hover tests set it first.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

class HoverButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each frame uses a different colour channel, so a single pixel tells which frame was drawn.
    path_ = WriteStrip(folder_, {120, 30}, 0x400000, 0x004000, 0x000040);
    button_ = new HoverButton(PushButtonConfig(), {120, 30}, kPlainStyle, &backdrop_);
    ASSERT_TRUE(button_->LoadStrip(path_));
    button_->move(10, 10);
    button_->setText("Update");
    backdrop_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop_));
  }

  test_support::TempFolder folder_;
  QString path_;
  Backdrop backdrop_;
  HoverButton* button_ = nullptr;
};

// Idle: the normal frame and the caption in its colour; hover: the hover
// frame, the caption in yellow; pressed: the pressed frame, the caption in
// yellow one pixel lower.
TEST_F(HoverButtonTest, StatesShowTheirFrameAndCaption) {
  EXPECT_EQ(button_->size(), QSize(120, 30)) << "one frame of the strip";
  QImage idle = Picture(*button_);
  // The corner lies outside the caption, so it shows the frame alone.
  EXPECT_EQ(ColourAt(idle, 0, 0), 0x400000u);
  EXPECT_TRUE(test_support::ShowsColour(idle, kColourSetA.text, 0x400000));
  int idle_caption_top = FirstRowNotIn(idle, 0x400000);
  ASSERT_GT(idle_caption_top, 0);

  QCursor::setPos(button_->mapToGlobal(QPoint(5, 5)));
  SendMouse(button_, QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton);
  ASSERT_TRUE(button_->hovering());
  QImage hover = Picture(*button_);
  EXPECT_EQ(ColourAt(hover, 0, 0), 0x000040u);
  EXPECT_TRUE(test_support::ShowsColour(hover, kColourSetA.hover_text, 0x000040));
  EXPECT_FALSE(test_support::ShowsColour(hover, kColourSetA.text, 0x000040));
  EXPECT_EQ(FirstRowNotIn(hover, 0x000040), idle_caption_top);

  SendMouse(button_, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  ASSERT_TRUE(button_->isDown());
  QImage pressed = Picture(*button_);
  EXPECT_EQ(ColourAt(pressed, 0, 0), 0x004000u);
  EXPECT_TRUE(test_support::ShowsColour(pressed, kColourSetA.hover_text, 0x004000));
  EXPECT_EQ(FirstRowNotIn(pressed, 0x004000), idle_caption_top + 1);
  SendMouse(button_, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);

  // The disabled look is checked away from the cursor: the pointer is parked on the backdrop and
  // HoverTick is called by hand, so the picture need not wait for a timer. The normal frame is
  // expected, with the caption alone in another colour.
  button_->setEnabled(false);
  QCursor::setPos(backdrop_.mapToGlobal(QPoint(600, 400)));
  button_->HoverTick();
  EXPECT_TRUE(test_support::ShowsColour(Picture(*button_), kColourSetA.disabled_text, 0x400000));
  test_support::SaveScreenshot(idle, "hover-button-idle");
  test_support::SaveScreenshot(hover, "hover-button-hover");
  test_support::SaveScreenshot(pressed, "hover-button-pressed");
}

// The test sends no event when the cursor moves away, and allows the button five seconds to end
// its hover look. The null grabber, checked while hovering, shows that the button does not capture
// the mouse to notice this.
TEST_F(HoverButtonTest, LeavingEndsTheHoverLookWithoutHoldingTheMouse) {
  QCursor::setPos(button_->mapToGlobal(QPoint(60, 15)));
  SendMouse(button_, QEvent::MouseMove, {60, 15}, Qt::NoButton, Qt::NoButton);
  ASSERT_TRUE(button_->hovering());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  QCursor::setPos(backdrop_.mapToGlobal(QPoint(600, 400)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !button_->hovering(); }, 5000));
  EXPECT_EQ(ColourAt(Picture(*button_), 0, 0), 0x400000u);
}

TEST_F(HoverButtonTest, SpacePressesAFocusedButton) {
  QSignalSpy clicks(button_, &QAbstractButton::clicked);
  backdrop_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop_));
  button_->setFocus();
  QTest::keyClick(button_, Qt::Key_Space);
  EXPECT_EQ(clicks.count(), 1);
  QTest::keyClick(button_, Qt::Key_Return);
  EXPECT_EQ(clicks.count(), 1) << "Enter is not a click";
}

// Counts `clicked` and `repeated` in one number, as a user of the button would run the same
// command for both. No strip is loaded, and the tests press at the centre of the 18 by 18 button.
class RepeatingButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    button_ = new HoverButton(ScrollButtonConfig(), {18, 18}, kUpTriangleStyle, &backdrop_);
    QObject::connect(button_, &QAbstractButton::clicked, [this] { ++commands_; });
    QObject::connect(button_, &HoverButton::repeated, [this] { ++commands_; });
    backdrop_.show();
  }
  Backdrop backdrop_;
  HoverButton* button_ = nullptr;
  int commands_ = 0;
};

// Ticks by hand: the first tick after the press sends nothing, every later
// one a command, and the release one more.
TEST_F(RepeatingButtonTest, FirstTickIsSkippedAndReleaseSendsOneMore) {
  // No event loop runs between these steps, so the button's own timer cannot add a tick.
  SendMouse(button_, QEvent::MouseButtonPress, {9, 9}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(commands_, 0);
  button_->RepeatTick();
  EXPECT_EQ(commands_, 0) << "the first 60 ms";
  button_->RepeatTick();
  EXPECT_EQ(commands_, 1);
  button_->RepeatTick();
  EXPECT_EQ(commands_, 2);
  SendMouse(button_, QEvent::MouseButtonRelease, {9, 9}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(commands_, 3);

  // A new press skips its first tick again.
  SendMouse(button_, QEvent::MouseButtonPress, {9, 9}, Qt::LeftButton, Qt::LeftButton);
  button_->RepeatTick();
  EXPECT_EQ(commands_, 3);
  SendMouse(button_, QEvent::MouseButtonRelease, {9, 9}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(commands_, 4);
}

// The real timer, held until it has repeated twice: it stops with the
// release.
TEST_F(RepeatingButtonTest, HoldingRepeatsUntilRelease) {
  SendMouse(button_, QEvent::MouseButtonPress, {9, 9}, Qt::LeftButton, Qt::LeftButton);
  // Two commands through the real timer need at least three ticks, as the first is skipped.
  EXPECT_TRUE(QTest::qWaitFor([&] { return commands_ >= 2; }, 10000));
  SendMouse(button_, QEvent::MouseButtonRelease, {9, 9}, Qt::LeftButton, Qt::NoButton);
  // Read after the release, whose own click counts as a command; processEvents then lets a timer
  // event that is due come through, and the count must stay.
  int after_release = commands_;
  QCoreApplication::processEvents();
  EXPECT_EQ(commands_, after_release);
}

// A failed load must leave the button usable: it keeps its 18 by 18 size and paints itself from
// colours. Four pixels pin the arrow's place: (0, 0) and (9, 8) are face, (2, 2) and (9, 10) are
// in the text colour.
TEST(HoverButtonPlainTest, NoStripDrawsTheColoursAndArrow) {
  Backdrop backdrop;
  auto* button = new HoverButton(ScrollButtonConfig(), {18, 18}, kUpTriangleStyle, &backdrop);
  EXPECT_FALSE(button->LoadStrip(":/no/such/strip.bmp"));
  backdrop.show();
  QImage picture = Picture(*button);
  EXPECT_EQ(picture.size(), QSize(18, 18));
  EXPECT_EQ(ColourAt(picture, 0, 0), kColourSetA.face);
  EXPECT_EQ(ColourAt(picture, 2, 2), kColourSetA.text) << "the arrow's box";
  EXPECT_EQ(ColourAt(picture, 9, 10), kColourSetA.text) << "the arrow's tip row";
  EXPECT_EQ(ColourAt(picture, 9, 8), kColourSetA.face);
}

TEST(BarMeterWidgetTest, FillsItsShareAndLeavesOneColumn) {
  struct Case {
    int32_t width;
    ProgressBarState state;
    int32_t fill;  // -1: only background
  };
  // The fill is the position's share of the width, rounded down: 577 at 50 of 100 is 288.5 and
  // gives 288, and 40 at 2 of 3 gives 26. A range from 7 to 7 has no share to show and gives 0.
  const Case kCases[] = {
      {577, {0, 100, 0, 1}, 0}, {577, {0, 100, 50, 1}, 288}, {577, {0, 100, 100, 1}, 577},
      {100, {0, 100, 1, 1}, 1}, {100, {7, 7, 7, 1}, 0},      {40, {0, 3, 2, 1}, 26},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.state.position);
    Backdrop backdrop;
    auto* bar = new BarMeter(kBarColour, kBarBackgroundColour, kBarFrameColour, &backdrop);
    bar->setGeometry(0, 0, c.width, 4);
    bar->SetState(c.state);
    backdrop.show();
    // The backdrop is pictured rather than the bar, so that a column the bar leaves unpainted
    // shows magenta.
    QImage picture = Picture(backdrop).copy(0, 0, c.width, 4);
    for (int x = 0; x < c.width; ++x) {
      for (int y = 0; y < 4; ++y) {
        Colour expected = kBarBackgroundColour;
        // The column just after the fill belongs to neither part. With nothing filled it is column
        // 0; with 577 of 577 filled it falls outside the bar.
        if (x == c.fill) {
          expected = kMagenta;
        } else if (x < c.fill) {
          bool edge = y == 0 || y == 3 || x == 0 || x == c.fill - 1;
          expected = edge ? kBarFrameColour : kBarColour;
        }
        ASSERT_EQ(ColourAt(picture, x, y), expected) << "at " << x << "," << y;
      }
    }
  }
}

// A log of a given size and position for the thumb.
class FixedLog : public ThumbLog {
 public:
  int32_t FirstVisibleLine() override { return first; }
  int32_t LineCount() override { return lines; }
  // Lets the last line reach the top, so 170 lines allow a first line up to 169. It needs at least
  // one line, because std::clamp wants its bounds in order.
  void ScrollLines(int32_t by) override { first = std::clamp(first + by, 0, lines - 1); }
  void ThumbMovedTo(int32_t position) override { thumb = position; }
  int32_t first = 0;
  int32_t lines = 0;
  int32_t thumb = -1;
};

// The rows of the thumb's outline (colour mode) or its pieces (bitmap mode)
// on an 85-pixel track.
TEST(ScrollThumbWidgetTest, ThumbStandsWhereItsLineIs) {
  const ScrollThumbColours kColours{0x200000, 0x000020, 0x000000, 0x002000,
                                    0x000000, 0x808080, 0xFFFFFF};
  struct Case {
    int32_t range, position, page;
    bool bitmap_mode;
    int32_t top, bottom;  // first and last row of the thumb
  };
  // On 85 pixels, 9 lines with a page of 9 fill the track. With 90 lines the page's share is 8.5
  // pixels, and the outline covers rows 38 to 46. With 900 lines it would be 0.85 of a pixel, yet
  // five rows remain, so the thumb has a least height.
  const Case kCases[] = {
      {9, 4, 9, false, 0, 84},      {90, 45, 9, false, 38, 46}, {90, 0, 9, false, 0, 8},
      {900, 450, 9, false, 40, 44}, {9, 4, 9, true, 0, 82},     {90, 45, 9, true, 36, 46},
  };
  test_support::TempFolder folder;
  QString strip = WriteStrip(folder, {12, 6}, 0x0000A0, 0x00A000, 0xA00000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.range << " " << c.position << " " << c.bitmap_mode);
    Backdrop backdrop;
    FixedLog log;
    auto* thumb = new ScrollThumb(c.page, c.bitmap_mode, kColours, log, &backdrop);
    thumb->setGeometry(0, 0, 12, 85);
    if (c.bitmap_mode) {
      ASSERT_TRUE(thumb->LoadStrip(strip));
    }
    thumb->SetState(c.range, c.position);
    backdrop.show();
    QImage picture = Picture(*thumb);
    int first = -1;
    int last = -1;
    for (int y = 0; y < 85; ++y) {
      // Column 5 runs through the middle of the 12-pixel pieces; the colour thumb is found by the
      // left edge of its outline in column 0 instead.
      Colour middle = ColourAt(picture, 5, y);
      bool thumb_row = c.bitmap_mode
                           ? middle == 0x0000A0 || middle == 0x00A000 || middle == 0xA00000
                           : ColourAt(picture, 0, y) == kColours.outline;
      if (thumb_row && first < 0) first = y;
      if (thumb_row) last = y;
    }
    EXPECT_EQ(first, c.top);
    EXPECT_EQ(last, c.bottom);
  }
}

TEST(ScrollThumbWidgetTest, DraggingScrollsTheLog) {
  Backdrop backdrop;
  FixedLog log;
  log.lines = 170;
  auto* thumb = new ScrollThumb(9, true, kThumbColours, log, &backdrop);
  thumb->setGeometry(0, 0, 12, 85);
  thumb->SetState(170, 4);
  backdrop.show();
  SendMouse(thumb, QEvent::MouseButtonPress, {6, 40}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(thumb->dragging());
  EXPECT_EQ(log.first, 76) << "line 80 under the pointer is the page's centre";
  EXPECT_EQ(log.thumb, 80);
  SendMouse(thumb, QEvent::MouseMove, {6, 84}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(log.first, 162) << "the page's centre stops half a page before the end";
  EXPECT_EQ(thumb->position(), 166);
  SendMouse(thumb, QEvent::MouseButtonRelease, {6, 84}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(thumb->dragging());
  SendMouse(thumb, QEvent::MouseMove, {6, 0}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(log.first, 162) << "a move after the release scrolls nothing";
}

class LinkLabelWidgetTest : public ::testing::Test {
 protected:
  LinkLabel* MakeLabel() {
    auto* label =
        new LinkLabel([this](const std::string& url) { opened_.push_back(url); }, &backdrop_);
    label->setGeometry(10, 10, 200, 20);
    label->SetTextColour(0xFFFFFF);
    label->SetText("Link");
    return label;
  }
  Backdrop backdrop_;
  std::vector<std::string> opened_;
};

TEST_F(LinkLabelWidgetTest, WhiteBackgroundIsTransparent) {
  LinkLabel* label = MakeLabel();
  label->SetBackColour(kTransparentBackground);
  backdrop_.show();
  // (160, 25) is (150, 15) inside the label, to the right of the word, so the background alone
  // decides the colour.
  EXPECT_EQ(ColourAt(Picture(backdrop_), 160, 25), kMagenta);
  label->SetBackColour(0xFEFEFE);
  EXPECT_EQ(ColourAt(Picture(backdrop_), 160, 25), 0xFEFEFEu);
}

// The hand shows for each address that is not empty, while opening is limited to http and https in
// upper or lower case. One label serves the cases in turn, so SetURL also has to replace what the
// previous address set up.
TEST_F(LinkLabelWidgetTest, OnlyWebAddressesOpenOnAClick) {
  struct Case {
    std::string url;
    bool hand;
    bool opens;
  };
  const Case kCases[] = {
      {"", false, false},
      {"https://www.veltrik.example/xq", true, true},
      {"HTTP://games.tarsis.example/", true, true},
      {"file:///etc/passwd", true, false},
      {"C:\\game\\zarnoth.exe", true, false},
  };
  LinkLabel* label = MakeLabel();
  backdrop_.show();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    opened_.clear();
    label->SetURL(c.url);
    EXPECT_EQ(label->testAttribute(Qt::WA_SetCursor), c.hand);
    if (c.hand) {
      EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    }
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opened_, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

TEST_F(LinkLabelWidgetTest, FitsItsText) {
  LinkLabel* label = MakeLabel();
  QFontMetrics metrics(label->font());
  QSize text = metrics.size(Qt::TextSingleLine, "A longer link");
  label->SetText("A longer link");
  EXPECT_EQ(label->size(), QSize(200, 20)) << "not fitted yet";
  // Switching the fit on resizes the label at once, with its top left corner kept.
  label->SetFitToText(true);
  EXPECT_EQ(label->geometry(), QRect(QPoint(10, 10), text));
  label->SetAlignment(TextAlignment::kRight);
  // Set back to 200 wide, so that its right edge is at 210; a right-aligned label keeps that edge
  // and moves its left one.
  label->setGeometry(10, 10, 200, 20);
  label->SetText("A longer link");
  EXPECT_EQ(label->geometry(), QRect(QPoint(210 - text.width(), 10), text));
  label->SetUnderline(true);
  label->SetText("A longer link");
  EXPECT_TRUE(label->font().underline());
}

TEST(LogViewTest, LinesKeepTheirColours) {
  LogView log(nullptr);
  log.resize(555, 117);
  // The doubled line end makes an empty second line; with the three lines below that is five, and
  // the last line end adds no sixth.
  log.AppendText("Your game version is: 1.03 English\r\n\r\n", kWhite);
  log.AppendText("Unable to connect\r\n", kRed);
  log.AppendText("Patch complete\r\n", kGreen);
  log.AppendText("Debug\r\n", kYellow);
  EXPECT_EQ(log.VisibleLineCount(), 5);
  std::vector<std::pair<QString, QColor>> expected = {
      {"Your game version is: 1.03 English", Qt::white},
      {"", Qt::white},
      {"Unable to connect", QColor(255, 0, 0)},
      {"Patch complete", QColor(0, 255, 0)},
      {"Debug", QColor(255, 255, 0)}};
  std::vector<std::pair<QString, QColor>> shown;
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
    // An empty line has no text fragment to ask, so its colour is read from the block itself.
    QColor colour = block.begin().atEnd()
                        ? block.charFormat().foreground().color()
                        : block.begin().fragment().charFormat().foreground().color();
    shown.push_back({block.text(), colour});
  }
  EXPECT_EQ(shown, expected);
  log.show();
  QImage picture = Picture(log);
  EXPECT_EQ(ColourAt(picture, 554, 116), kLogBackgroundColour);
  EXPECT_TRUE(test_support::ShowsColour(picture, kRed, kLogBackgroundColour));
  EXPECT_TRUE(test_support::ShowsColour(picture, kGreen, kLogBackgroundColour));
}

TEST(LogViewTest, LongLinesWrapToTheWidth) {
  LogView log(nullptr);
  log.resize(555, 117);
  log.show();
  log.AppendText(QString("Patching File ").repeated(30) + "\r\n", kWhite);
  // VisibleLineCount counts rows after wrapping: one appended line of 420 characters takes at
  // least four.
  EXPECT_GE(log.VisibleLineCount(), 4);
  log.AppendText("short\r\n", kWhite);
  int32_t wrapped = log.VisibleLineCount();
  log.ShowFromLine(wrapped - 1);
  EXPECT_EQ(log.FirstVisibleLine(), wrapped - 1) << "the last line can be scrolled to the top";
}

TEST(LogViewTest, CopyAllCopiesTheWholeText) {
  LogView log(nullptr);
  // Put there so that an empty copy can be told from no copy at all.
  QGuiApplication::clipboard()->setText("before");
  log.CopyAll();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "") << "an empty log copies an empty text";
  log.AppendText("one\r\n", kWhite);
  log.AppendText("two\r\n", kRed);
  log.CopyAll();
  // The lines come without their carriage returns, and no line end follows the last.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "one\ntwo");
}

TEST(LogViewTest, TheMenuOffersCopyAll) {
  LogView log(nullptr);
  log.SetCopyAllText([] { return QString("Alles kopieren"); });
  log.AppendText("eins\r\n", kWhite);
  log.resize(555, 117);
  log.show();
  QGuiApplication::clipboard()->setText("before");
  QStringList offered;
  // The menu runs a loop of its own; the timer picks its item once it shows.
  QTimer picker;
  // The lambda runs inside the menu's own loop while sendEvent below is still waiting. It tries
  // again every 10 ms until a menu is the active popup, stops its timer before pressing Return so
  // that it acts once, and the key then closes the menu and lets the test go on.
  QObject::connect(&picker, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    picker.stop();
    for (QAction* action : menu->actions()) offered << action->text();
    menu->setActiveAction(menu->actions().first());
    QTest::keyClick(menu, Qt::Key_Return);
  });
  picker.start(10);
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          log.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(log.viewport(), &event);
  EXPECT_EQ(offered, QStringList{"Alles kopieren"});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "eins");
}

}  // namespace
}  // namespace ravelin
