#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "core/user_interface.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ravelin {

// Opens the address of a web page.
using AddressOpener = std::function<void(const std::string&)>;

// The small modal box that offers one package of optional content: its
// description, size and download time, the never-notify box and three
// buttons. "Get It Now" is the default button (Enter); Escape and the close
// box answer "No Thanks"; "Go To Web Page" has `open_address` open the
// offer's page, when it is a web address (IsWebAddress) and an opener is
// given, then closes the box as "No Thanks" does. GUI thread only.
class OfferDialog : public QDialog {
 public:
  OfferDialog(const ContentOffer& offer, AddressOpener open_address, QWidget* owner = nullptr);

  // Shows the box modally and returns the player's choice, with the
  // never-notify box as it was when the box closed.
  OfferAnswer Run();

  // The controls, for tests and accessibility tools.
  QPushButton* get_it_now_button() const { return get_it_now_; }
  QPushButton* web_page_button() const { return web_page_; }
  QPushButton* no_thanks_button() const { return no_thanks_; }
  QCheckBox* never_notify_box() const { return never_notify_; }

 private:
  std::string url_;
  AddressOpener open_address_;
  OfferChoice choice_ = OfferChoice::kNoThanks;
  QPlainTextEdit* description_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* time_ = nullptr;
  QCheckBox* never_notify_ = nullptr;
  QPushButton* get_it_now_ = nullptr;
  QPushButton* web_page_ = nullptr;
  QPushButton* no_thanks_ = nullptr;
};

}  // namespace ravelin
