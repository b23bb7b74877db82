#pragma once

#include <memory>
#include <string>

#include "core/app_context.h"
#include "ui/rules/window_settings.h"
#include "ui/window/offer_dialog.h"
#include "ui/window/window_ui.h"

class QApplication;

namespace ravelin {

// The window front end of one run of the updater: the Qt application, the
// UserInterface that carries the logic's calls to it and the main window.
// Made and used on the main thread, which becomes the GUI thread.
class WindowFrontEnd {
 public:
  // Starts the Qt application for the program `program_name` on Qt's
  // `platform` (empty: Qt's own choice); it sees none of the updater's
  // arguments.
  explicit WindowFrontEnd(const std::string& program_name, const std::string& platform = "");
  ~WindowFrontEnd();
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  // The port to hand the context; it shows nothing until MakeWindow.
  WindowUserInterface& ui() { return *ui_; }

  // Makes the main window on `context` and `settings` (both must outlive
  // it, or DestroyWindow must come first); its links open addresses with
  // `open_address`. The port shows everything on it from then on.
  void MakeWindow(AppContext& context, WindowSettings& settings, AddressOpener open_address);
  // Destroys the main window; the port shows nothing any more.
  void DestroyWindow();

 private:
  std::string program_name_;
  std::string platform_option_ = "-platform";
  std::string platform_;
  int argc_ = 1;
  char* argv_[4] = {nullptr, nullptr, nullptr, nullptr};
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<WindowUserInterface> ui_;
  std::unique_ptr<WindowView> window_;
};

}  // namespace ravelin
