/*
 * Runs the real offer dialog and operates it with simulated keys and clicks. RunOffer queues an
 * action, enters the modal loop and collects the answer, the dialog's result and the addresses
 * passed to the opener, which a table of cases then compares. A second test builds the dialog
 * without showing it and checks its texts and the pixel places worked out from dialog units.
 */
#include "ui/window/offer_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "ui/window/test_application.h"

namespace ravelin {
namespace {

// Texts are plain ASCII and the address is the one part that varies, so a case states just what
// matters to it.
ContentOffer Offer(std::string url) {
  return {.caption = "ravelin",
          .description = "A new module is available: Tower of Ash",
          .never_notify_text = "Never notify me about this file again.",
          .get_it_now_text = "Get It Now",
          .web_page_text = "Go To Web Page",
          .url = std::move(url),
          .no_thanks_text = "No Thanks",
          .size_text = "Size: 12 MB",
          .time_text = "Download time: 2 minutes"};
}

// Shows the dialog for `offer`, does `act` on it once it is up and returns
// its answer and the addresses it opened.
struct Outcome {
  OfferAnswer answer;
  // Filled by the opener given to the dialog, so no browser starts.
  std::vector<std::string> opened;
  // Kept apart from the answer, because two different choices, No Thanks and Go To Web Page, both
  // reject the dialog.
  bool rejected = false;
};
Outcome RunOffer(const ContentOffer& offer, const std::function<void(OfferDialog&)>& act) {
  // Qt needs its application object before the first widget is made.
  test_support::TestApplication();
  Outcome outcome;
  OfferDialog dialog(offer, [&outcome](const std::string& url) { outcome.opened.push_back(url); });
  // Run blocks until the dialog closes, so the action is queued beforehand and fires inside the
  // modal loop. It has to close the dialog, or Run would not return.
  QTimer::singleShot(0, &dialog, [&] {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    act(dialog);
  });
  outcome.answer = dialog.Run();
  // The result code outlasts the modal loop and can still be read here.
  outcome.rejected = dialog.result() == QDialog::Rejected;
  return outcome;
}

void Key(OfferDialog& dialog, Qt::Key key) {
  // Keys go to the focused control as real ones would; those it does not use travel up to the
  // dialog, which handles Enter and Escape.
  QWidget* focus = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
  QTest::keyClick(focus, key);
}

TEST(OfferDialogTest, TheChoicesAndTheNeverNotifyBox) {
  struct Case {
    const char* name;
    std::string url;
    std::function<void(OfferDialog&)> act;
    OfferAnswer answer;
    bool rejected;
    std::vector<std::string> opened;
  } cases[] = {
      {"Enter",
       "https://example.com/ash",
       [](OfferDialog& d) { Key(d, Qt::Key_Return); },
       {OfferChoice::kGetItNow, false},
       false,
       {}},
      {"Get It Now with the box ticked",
       "",
       [](OfferDialog& d) {
         QTest::mouseClick(d.never_notify_box(), Qt::LeftButton);
         QTest::mouseClick(d.get_it_now_button(), Qt::LeftButton);
       },
       {OfferChoice::kGetItNow, true},
       false,
       {}},
      {"tick then clear, then No Thanks",
       "",
       [](OfferDialog& d) {
         // Ticks with the keyboard and clears with the mouse, so the answer must hold the last
         // state and not the fact that the box was touched.
         d.never_notify_box()->setFocus();
         Key(d, Qt::Key_Space);
         QTest::mouseClick(d.never_notify_box(), Qt::LeftButton);
         QTest::mouseClick(d.no_thanks_button(), Qt::LeftButton);
       },
       {OfferChoice::kNoThanks, false},
       true,
       {}},
      {"tick and No Thanks",
       "",
       [](OfferDialog& d) {
         QTest::mouseClick(d.never_notify_box(), Qt::LeftButton);
         QTest::mouseClick(d.no_thanks_button(), Qt::LeftButton);
       },
       {OfferChoice::kNoThanks, true},
       true,
       {}},
      {"Escape",
       "https://example.com/ash",
       [](OfferDialog& d) { Key(d, Qt::Key_Escape); },
       {OfferChoice::kNoThanks, false},
       true,
       {}},
      {"the close box",
       "",
       [](OfferDialog& d) { d.close(); },
       {OfferChoice::kNoThanks, false},
       true,
       {}},
      {"Go To Web Page with an empty address",
       "",
       [](OfferDialog& d) { QTest::mouseClick(d.web_page_button(), Qt::LeftButton); },
       {OfferChoice::kGoToWebPage, false},
       true,
       {}},
      {"Go To Web Page with a web address",
       "http://example.com/ash",
       [](OfferDialog& d) {
         // The tick must come back with the web page choice too, not just with the other two
         // buttons.
         QTest::mouseClick(d.never_notify_box(), Qt::LeftButton);
         QTest::mouseClick(d.web_page_button(), Qt::LeftButton);
       },
       {OfferChoice::kGoToWebPage, true},
       true,
       {"http://example.com/ash"}},
      {"Go To Web Page with a file address",
       "file:///home/player/.bashrc",
       [](OfferDialog& d) { QTest::mouseClick(d.web_page_button(), Qt::LeftButton); },
       {OfferChoice::kGoToWebPage, false},
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so a tick from one does not carry over to the next.
    Outcome outcome = RunOffer(Offer(c.url), c.act);
    EXPECT_EQ(outcome.answer, c.answer);
    EXPECT_EQ(outcome.rejected, c.rejected);
    // The whole list is compared: the file address must leave it empty although the choice is
    // still Go To Web Page, and the web address must appear exactly once.
    EXPECT_EQ(outcome.opened, c.opened);
  }
}

TEST(OfferDialogTest, TextsAndPlacesOfTheControls) {
  ContentOffer offer = Offer("https://example.com");
  // Two characters of two bytes each, which the dialog has to convert by the offer's code page
  // before Qt can show them.
  offer.caption = "\x8D\x58\x90\x56";  // Japanese bytes
  offer.code_page = CodePage::kJapanese;
  test_support::TestApplication();
  // An empty opener will do, as nothing is clicked here.
  OfferDialog dialog(offer, nullptr);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "更新");
  // 227 units across are 340.5 pixels, rounded up to 341; 111 down are 180.375, rounded to 180.
  EXPECT_EQ(dialog.size(), QSize(341, 180));
  auto* description = dialog.findChild<QPlainTextEdit*>();
  // Stops the test here, since the next lines use the pointer.
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->toPlainText().toStdString(), offer.description);
  EXPECT_TRUE(description->isReadOnly());
  std::vector<std::string> labels;
  for (QLabel* label : dialog.findChildren<QLabel*>())
    labels.push_back(label->text().toStdString());
  // Children are found in the order they were made, the size before the time.
  EXPECT_EQ(labels, (std::vector<std::string>{"Size: 12 MB", "Download time: 2 minutes"}));
  struct Place {
    QWidget* control;
    std::string text;
    // Each edge and length is rounded by itself. The web page button at (79, 89), 69 by 15 units,
    // comes to 118.5, 144.625, 103.5 and 24.375, hence 119, 145, 104 and 24.
    QRect geometry;
  } places[] = {
      {dialog.never_notify_box(), offer.never_notify_text, QRect(11, 120, 320, 15)},
      {dialog.get_it_now_button(), offer.get_it_now_text, QRect(11, 146, 96, 23)},
      {dialog.web_page_button(), offer.web_page_text, QRect(119, 145, 104, 24)},
      {dialog.no_thanks_button(), offer.no_thanks_text, QRect(234, 146, 96, 23)},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.text);
    EXPECT_EQ(place.control->geometry(), place.geometry);
    // Read as a Qt property, because QWidget has no text() and the table mixes a check box with
    // push buttons.
    EXPECT_EQ(place.control->property("text").toString().toStdString(), place.text);
  }
  EXPECT_TRUE(dialog.get_it_now_button()->isDefault());
}

}  // namespace
}  // namespace ravelin
