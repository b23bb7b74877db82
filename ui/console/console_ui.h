#pragma once

#include <atomic>
#include <initializer_list>
#include <iosfwd>
#include <string>

#include "core/user_interface.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace ravelin {

// The front end for machines without a display. Log lines go to `out`, one
// line each, in ANSI colours when `out` is a terminal. The two progress bars
// share one line on `err`, drawn only when `err` is a terminal. A message box
// is asked on the terminal when `in` is one; otherwise an OK box is answered
// by going on and an OK/Cancel box with Cancel, or with OK under --yes.
//
// The main window's run initialises it, starts an update run at once (as if
// Update were pressed), waits for the run to end and closes the window; an
// interrupt (RequestCancel) is a press of Cancel meanwhile. Safe to call from
// the main thread and the update worker.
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

  void ShowLogLine(std::string_view text, CodePage code_page, Colour colour) override;
  void ShowProgress(ProgressBarId bar, const ProgressBarState& state) override;
  void ShowButtons(const ButtonsLook&) override {}
  MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption,
                                  CodePage code_page, MessageBoxButtons buttons) override;
  // The package's texts as lines; on a terminal a question with the three
  // choices and then, unless the package is taken, whether never to be told
  // of it again. Without a terminal "No Thanks", or "Get It Now" under
  // --accept-content.
  OfferAnswer ShowOffer(const ContentOffer& offer) override;
  KeyboardState ReadKeyboard() override;
  // Names --force-connection, the console's SHIFT.
  std::string ForceConnectionHint() override;
  void RunMainWindow(MainWindow& dialog) override;
  void EndMainWindow() override;

  // Presses Cancel on the main window's run, as an interrupt from the
  // keyboard does. Safe to call from a signal handler.
  void RequestCancel();

 private:
  void ClearProgressLine() REQUIRES(mutex_);
  void DrawProgressLine() REQUIRES(mutex_);
  // Asks `prompt` until a reply is one of `replies` (with none, any reply
  // does); the index of the reply, or -1 at the end of the input. The
  // terminal's lock is held only to write the prompt: a player who takes
  // his time keeps no other thread waiting.
  int Ask(const std::string& prompt,
          std::initializer_list<std::initializer_list<const char*>> replies) EXCLUDES(mutex_);
  // Ends a question's text with `answer_line` (may be empty) and draws the
  // progress line again.
  void EndQuestion(const std::string& answer_line) EXCLUDES(mutex_);

  Answers options_;
  Terminal terminal_;
  // Held while the terminal is written, so that lines, questions and the
  // progress line of two threads never mix; never while an answer is read.
  Mutex mutex_;
  // Held for the whole of a question, so that two questions never mix.
  Mutex question_mutex_ ACQUIRED_BEFORE(mutex_);
  ProgressBarState bars_[2] GUARDED_BY(mutex_);
  std::string progress_line_ GUARDED_BY(mutex_);  // as last drawn; empty when none is shown
  std::atomic<bool> window_ended_{false};
  std::atomic<int> cancel_requests_{0};
  static_assert(std::atomic<int>::is_always_lock_free);
};

}  // namespace ravelin
