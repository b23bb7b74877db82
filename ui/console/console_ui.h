#pragma once

#include <atomic>
#include <iosfwd>
#include <mutex>
#include <string>

#include "core/plain_log_view.h"
#include "core/user_interface.h"

namespace ravelin {

// The front end for machines without a display. Log lines go to `out`, one
// line each, in ANSI colours when `out` is a terminal. The two progress bars
// share one line on `err`, drawn only when `err` is a terminal. A message box
// is asked on the terminal when `in` is one; otherwise an OK box is answered
// by going on and an OK/Cancel box with Cancel, or with OK under --yes.
//
// The main window's run initialises it, starts an update run at once (as if
// Update were pressed), waits for the run to end and closes (as if Close were
// pressed); an interrupt (RequestCancel) is a press of Cancel meanwhile. Safe
// to call from the main thread and the update worker.
class ConsoleUserInterface : public UserInterface {
 public:
  // What the player asked for on the command line, in place of what the
  // window would ask or read from the keyboard.
  struct Answers {
    bool yes = false;               // answer OK/Cancel questions with OK
    bool accept_content = false;    // accept offers of optional content
    bool force_connection = false;  // as SHIFT held when Update is pressed
    bool debug = false;             // as CTRL held when Update is pressed
  };
  struct Terminal {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool out_is_terminal = false;
    bool err_is_terminal = false;
    bool in_is_terminal = false;
  };

  ConsoleUserInterface(Answers answers, Terminal terminal);

  void AppendLogText(std::string_view text, CodePage code_page, Colour colour) override;
  int32_t LogLineCount() override;
  int32_t FirstVisibleLogLine() override;
  void ScrollLog(int32_t lines) override;
  void RepaintScrollThumb(int32_t line_count, int32_t centre_line) override;
  void RedrawProgressBar(ProgressBarId bar, const ProgressBarState& state) override;
  void SetUpdateButton(bool enabled, bool take_focus) override;
  void SetCancelCaption(std::string_view caption, CodePage code_page) override;
  void FocusLog() override;
  MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption,
                                  CodePage code_page, MessageBoxButtons buttons) override;
  KeyboardState ReadKeyboard() override;
  // Names --force-connection, the console's SHIFT.
  std::string ForceConnectionHint() override;
  void RunMainWindow(MainWindow& dialog) override;
  void EndMainWindow() override;

  // Presses Cancel on the main window's run, as an interrupt from the
  // keyboard does. Safe to call from a signal handler.
  void RequestCancel();

 private:
  // Both need `mutex_` held.
  void ClearProgressLine();
  void DrawProgressLine();

  Answers options_;
  Terminal terminal_;
  std::mutex mutex_;
  PlainLogView view_;
  ProgressBarState bars_[2];
  std::string progress_line_;  // as last drawn; empty when none is shown
  std::atomic<bool> window_ended_{false};
  std::atomic<int> cancel_requests_{0};
  static_assert(std::atomic<int>::is_always_lock_free);
};

}  // namespace ravelin
