#pragma once

#include <QString>
#include <string>
#include <vector>

#include "core/main_window.h"
#include "core/user_interface.h"

class QWidget;

namespace ravelin {

// The main window as the window front end drives it. The front end's
// UserInterface carries every call of the updater's logic over to the GUI
// thread, turns its texts into Unicode and calls these there, in the order
// the logic made them; the window (UpdaterWindow) shows them and hands the
// player's commands to the MainWindow logic it is attached to. Every method
// runs on the GUI thread only.
class WindowView {
 public:
  virtual ~WindowView() = default;

  // The logic that takes the player's commands (Update, Cancel and the
  // window's close), before its initialisation runs; null detaches it.
  virtual void AttachLogic(MainWindow* logic) = 0;
  // The logic's initialisation is done: the window counts the log's lines
  // and builds its configurable links.
  virtual void FinishInitialisation() = 0;
  // Shows the window on the screen; hides it again once it has closed.
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  // The window itself, as the owner of the message boxes shown on it.
  virtual QWidget* widget() = 0;

  // One line of the log as the logic wrote it, with its "\r\n" line ends
  // (an empty line may follow), in `colour` (0x00BBGGRR).
  virtual void AppendLogLine(const QString& text, Colour colour) = 0;
  // Log lines and bar values that came one after the other with nothing
  // else between them, carried out in one turn of the GUI thread in which no
  // event is handled: the screen can show only their end. Showing them as
  // the calls of AppendLogLine and SetProgress in their order would is
  // always right; a window may append the lines in one go and give each bar
  // only its last values.
  struct LineOrBar {
    bool is_bar = false;
    // A log line.
    QString text;
    Colour colour = 0;
    // A bar's values.
    ProgressBarId bar = ProgressBarId::kMain;
    ProgressBarState state;
  };
  virtual void ShowLinesAndBars(const std::vector<LineOrBar>& shown) {
    for (const LineOrBar& one : shown) {
      if (one.is_bar) {
        SetProgress(one.bar, one.state);
      } else {
        AppendLogLine(one.text, one.colour);
      }
    }
  }
  // A debug line was written while debug lines are hidden.
  virtual void NoteHiddenLogLine() = 0;
  virtual void SetProgress(ProgressBarId bar, const ProgressBarState& state) = 0;
  // Whether Update can be pressed (it then takes the keyboard focus), and
  // the Cancel button's caption.
  virtual void SetButtons(bool update_enabled, const QString& cancel_caption) = 0;
  virtual void SetWindowText(WindowText which, const QString& text) = 0;
  // An update run has started: the log takes the keyboard focus.
  virtual void FocusLog() = 0;

  // The language's font: true when the window could make it.
  virtual bool CreateLanguageFont(const LanguageFont& font) = 0;
  virtual void UseLanguageFont(const LanguageFontUse& use) = 0;

  virtual void SaveWindowPlacement() = 0;
  virtual void RestoreWindowPlacement() = 0;
  // `skin_folder` is a folder text ending in a backslash, as the logic
  // builds it (the path layer turns it into a host path).
  virtual void ChooseStartupSkin(const std::string& skin_folder) = 0;

  // SHIFT and CTRL as they were when Update was last pressed; when it was
  // not pressed (an update run that starts by itself), as they are now.
  virtual KeyboardState KeyboardAtUpdate() = 0;
};

}  // namespace ravelin
