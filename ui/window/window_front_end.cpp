#include "ui/window/window_front_end.h"

#include <QApplication>
#include <utility>

#if __has_include("ui/window/updater_window.h")
#include "ui/window/updater_window.h"
#define RAVELIN_HAS_UPDATER_WINDOW 1
#endif

namespace ravelin {

bool WindowFrontEnd::Available() {
#if defined(RAVELIN_HAS_UPDATER_WINDOW)
  return true;
#else
  return false;
#endif
}

WindowFrontEnd::WindowFrontEnd(const std::string& program_name) : program_name_(program_name) {
  argv_[0] = program_name_.data();
  application_ = std::make_unique<QApplication>(argc_, argv_);
  // The window hides when it closes, and message boxes may come and go
  // before it shows: the updater ends when its logic says so, never
  // because no window is left on the screen.
  application_->setQuitOnLastWindowClosed(false);
  ui_ = std::make_unique<WindowUserInterface>();
}

WindowFrontEnd::~WindowFrontEnd() { DestroyWindow(); }

void WindowFrontEnd::MakeWindow([[maybe_unused]] AppContext& context,
                                [[maybe_unused]] WindowSettings& settings,
                                [[maybe_unused]] AddressOpener open_address) {
#if defined(RAVELIN_HAS_UPDATER_WINDOW)
  window_ = std::make_unique<UpdaterWindow>(context, settings, std::move(open_address));
  ui_->SetView(window_.get());
#endif
}

void WindowFrontEnd::DestroyWindow() {
  if (!window_) return;
  ui_->SetView(nullptr);
  window_.reset();
}

}  // namespace ravelin
