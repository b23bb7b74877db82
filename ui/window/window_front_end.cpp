#include "ui/window/window_front_end.h"

#include <QApplication>
#include <utility>

#include "ui/window/updater_window.h"

namespace ravelin {

WindowFrontEnd::WindowFrontEnd(const std::string& program_name, const std::string& platform)
    : program_name_(program_name), platform_(platform) {
  argv_[0] = program_name_.data();
  if (!platform_.empty()) {
    argv_[1] = platform_option_.data();
    argv_[2] = platform_.data();
    argc_ = 3;
  }
  application_ = std::make_unique<QApplication>(argc_, argv_);
  // The window hides when it closes, and message boxes may come and go
  // before it shows: the updater ends when its logic says so, never
  // because no window is left on the screen.
  application_->setQuitOnLastWindowClosed(false);
  ui_ = std::make_unique<WindowUserInterface>();
}

WindowFrontEnd::~WindowFrontEnd() { DestroyWindow(); }

void WindowFrontEnd::MakeWindow(AppContext& context, WindowSettings& settings,
                                AddressOpener open_address) {
  window_ = std::make_unique<UpdaterWindow>(context, settings, std::move(open_address));
  ui_->SetView(window_.get());
}

void WindowFrontEnd::DestroyWindow() {
  if (!window_) return;
  ui_->SetView(nullptr);
  window_.reset();
}

}  // namespace ravelin
