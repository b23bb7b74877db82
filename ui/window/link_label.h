#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "ui/rules/skinned_controls.h"

namespace ravelin {

// Opens a web address in the player's browser.
using AddressOpener = std::function<void(const std::string& url)>;

// A line of text in colours of its own, optionally a link. A background of
// 0xFFFFFF is transparent: the window shows through around the text. With
// an address, the pointer over it is a hand and a click hands the address
// to the opener, when it is a web address (http or https); anything else is
// never opened. Fitted to its text, it takes the text's size.
class LinkLabel : public QWidget {
  Q_OBJECT

 public:
  LinkLabel(AddressOpener opener, QWidget* parent);

  void SetBackColour(Colour colour);
  void SetTextColour(Colour colour);
  // Underlined text, from the next SetText on.
  void SetUnderline(bool underline) { underline_ = underline; }
  void SetText(const QString& text);
  void SetURL(const std::string& url);
  void SetFitToText(bool fit);
  // How the text sits when fitting: left, centred or right-aligned.
  void SetAlignment(TextAlignment alignment) { alignment_ = alignment; }

  const QString& text() const { return text_; }
  const std::string& url() const { return url_; }
  Colour back_colour() const { return back_colour_; }
  Colour text_colour() const { return text_colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FitToText();

  AddressOpener opener_;
  Colour back_colour_ = 0xC0C0C0;
  Colour text_colour_ = 0x010101;
  bool underline_ = false;
  bool fit_to_text_ = false;
  TextAlignment alignment_ = TextAlignment::kLeft;
  QString text_;
  std::string url_;
};

}  // namespace ravelin
