#include "ui/window/offer_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTextDocument>
#include <cmath>
#include <utility>

#include "platform/code_page.h"
#include "platform/shell_open.h"

namespace ravelin {
namespace {

// The box is laid out in dialog units of its 8-point font: 1.5 pixels
// across and 1.625 down.
int Across(double units) { return static_cast<int>(std::lround(units * 1.5)); }
int Down(double units) { return static_cast<int>(std::lround(units * 1.625)); }
QRect Place(int left, int top, int width, int height) {
  return QRect(Across(left), Down(top), Across(width), Down(height));
}

}  // namespace

OfferDialog::OfferDialog(const ContentOffer& offer, AddressOpener open_address, QWidget* owner)
    : QDialog(owner), url_(offer.url), open_address_(std::move(open_address)) {
  auto text = [&offer](const std::string& bytes) {
    return QString::fromStdString(CodePageToUtf8(bytes, offer.code_page));
  };
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(text(offer.caption));
  setFixedSize(Across(227), Down(111));

  // Made in the order of the box's tab stops.
  description_ = new QPlainTextEdit(text(offer.description), this);
  description_->setGeometry(Place(7, 5, 213, 30));
  description_->setReadOnly(true);
  description_->setFrameShape(QFrame::NoFrame);
  description_->setFocusPolicy(Qt::NoFocus);
  description_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  description_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  description_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  description_->document()->setDocumentMargin(0);
  // A read-only box shows the dialog's own background, as the system draws it.
  QPalette palette = description_->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  description_->setPalette(palette);
  description_->setAccessibleName(text(offer.caption));

  size_ = new QLabel(text(offer.size_text), this);
  size_->setGeometry(Place(7, 45, 213, 11));
  time_ = new QLabel(text(offer.time_text), this);
  time_->setGeometry(Place(7, 58, 213, 10));

  never_notify_ = new QCheckBox(text(offer.never_notify_text), this);
  never_notify_->setGeometry(Place(7, 74, 213, 9));

  get_it_now_ = new QPushButton(text(offer.get_it_now_text), this);
  get_it_now_->setGeometry(Place(7, 90, 64, 14));
  get_it_now_->setDefault(true);
  web_page_ = new QPushButton(text(offer.web_page_text), this);
  web_page_->setGeometry(Place(79, 89, 69, 15));
  no_thanks_ = new QPushButton(text(offer.no_thanks_text), this);
  no_thanks_->setGeometry(Place(156, 90, 64, 14));

  connect(get_it_now_, &QPushButton::clicked, this, [this] {
    choice_ = OfferChoice::kGetItNow;
    accept();
  });
  connect(web_page_, &QPushButton::clicked, this, [this] {
    // Only a web page: an address of another kind (a file, a program)
    // is never handed to the system.
    if (open_address_ && IsWebAddress(url_)) open_address_(url_);
    choice_ = OfferChoice::kGoToWebPage;
    reject();
  });
  connect(no_thanks_, &QPushButton::clicked, this, [this] {
    choice_ = OfferChoice::kNoThanks;
    reject();
  });
}

OfferAnswer OfferDialog::Run() {
  // Escape and the close box reject the box without a button.
  choice_ = OfferChoice::kNoThanks;
  exec();
  return {.choice = choice_, .never_notify = never_notify_->isChecked()};
}

}  // namespace ravelin
