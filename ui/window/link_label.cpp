/*
 * Shows a text that can fit its own size and act as a link. Changes to the text, the address, the
 * fitting or the font all end in FitToText, which measures the text and moves the widget's edges.
 * The underline and the alignment are merely stored, so they are set before the call that should
 * use them.
 */
#include "ui/window/link_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "ui/rules/web_address.h"
#include "ui/window/qt_colour.h"

namespace ravelin {

LinkLabel::LinkLabel(AddressOpener opener, QWidget* parent)
    : QWidget(parent), opener_(std::move(opener)) {}

void LinkLabel::SetBackColour(Colour colour) {
  back_colour_ = colour;
  repaint();
}

void LinkLabel::SetTextColour(Colour colour) {
  text_colour_ = colour;
  repaint();
}

void LinkLabel::SetText(const QString& text) {
  if (underline_) {
    // Starts from the parent's font, so that the underline is the one difference. setFont may
    // cause a fit to the old text through changeEvent; the fit at the end uses the new one.
    QFont underlined = parentWidget() ? parentWidget()->font() : font();
    underlined.setUnderline(true);
    setFont(underlined);
  }
  text_ = text;
  setAccessibleName(text);
  update();
  FitToText();
}

void LinkLabel::SetURL(const std::string& url) {
  url_ = url;
  if (url_.empty()) {
    unsetCursor();
  } else {
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(QString::fromStdString(url_));
  }
  FitToText();
}

void LinkLabel::SetFitToText(bool fit) {
  fit_to_text_ = fit;
  FitToText();
}

void LinkLabel::FitToText() {
  if (!fit_to_text_) return;
  QFontMetrics metrics(font());
  QSize text = metrics.size(Qt::TextSingleLine, text_);
  QRect now = geometry();
  // Right and bottom lie one past the last pixel: at left 10 and width 50 the right edge is 60,
  // where QRect::right() would give 59.
  Rect fitted =
      FitLabelToText({now.left(), now.top(), now.left() + now.width(), now.top() + now.height()},
                     text.width(), text.height(), alignment_, false);
  setGeometry(ToQRect(fitted));
}

void LinkLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) FitToText();
  QWidget::changeEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (back_colour_ != kTransparentBackground) {
    painter.fillRect(rect(), ToQColor(back_colour_));
  }
  painter.setPen(ToQColor(text_colour_));
  painter.setFont(font());
  Qt::Alignment across = alignment_ == TextAlignment::kCentre  ? Qt::AlignHCenter
                         : alignment_ == TextAlignment::kRight ? Qt::AlignRight
                                                               : Qt::AlignLeft;
  painter.drawText(rect(), across | Qt::AlignTop | Qt::TextWordWrap, text_);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the label cancels the click. The address is checked here, at the last moment
  // before the opener gets it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      !url_.empty() && IsWebAddress(url_) && opener_) {
    opener_(url_);
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace ravelin
