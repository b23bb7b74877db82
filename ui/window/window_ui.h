#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/main_window.h"
#include "core/user_interface.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "ui/window/window_view.h"

class QEventLoop;
class QObject;

namespace ravelin {

// How many calls from other threads may wait for the window before the
// caller waits for it to catch up: the log never falls far behind the
// update run, and what waits stays small.
inline constexpr size_t kMaxQueuedWindowCalls = 2000;

// The window front end's UserInterface: carries every call of the updater's
// logic over to the GUI thread (the thread that makes it, which runs the
// QApplication) and calls the WindowView there, texts turned into Unicode.
//
// A call made on the GUI thread is carried out at once. A call from another
// thread (the update worker) is queued and carried out on the GUI thread in
// the order that thread made it: one that answers something (a message
// box, an offer, the language's font, the keyboard) waits for its answer;
// one that only shows something returns at once, unless `max_queued` calls
// already wait for the window, in which case it waits until the window has
// caught up with part of them. A bar's new values replace its values that
// are not shown yet, as long as nothing else was queued between them: the
// window shows the last values of a run, and every value shows before the
// log lines that were written after it. The log lines and bar values that
// one turn of the GUI thread takes from the queue one after the other go to
// the view in one ShowLinesAndBars, before the turn's next other call and
// before the turn ends: no event is handled in between, so the screen could
// not have shown what lies between them.
//
// Once the main window's run has ended, calls from other threads are no
// longer shown: they return at once, and questions are answered as a closed
// window answers them (an OK box with OK, an OK/Cancel box with Cancel, an
// offer with "No Thanks"), so that a worker that outlives the window never
// waits for it.
class WindowUserInterface : public UserInterface {
 public:
  // Made on the GUI thread, after the QApplication; lives until the update
  // worker is gone.
  explicit WindowUserInterface(size_t max_queued = kMaxQueuedWindowCalls);
  ~WindowUserInterface() override;
  WindowUserInterface(const WindowUserInterface&) = delete;
  WindowUserInterface& operator=(const WindowUserInterface&) = delete;

  // The window the calls go to; GUI thread, before the first call that
  // shows something. `view` must outlive the calls (null: shown nowhere).
  void SetView(WindowView* view);

  void ShowLogLine(std::string_view text, CodePage code_page, Colour colour) override;
  void NoteHiddenLogLine() override;
  void ShowProgress(ProgressBarId bar, const ProgressBarState& state) override;
  void ShowButtons(const ButtonsLook& look) override;
  void ShowUpdateRunStarted() override;
  void ShowWindowText(WindowText which, std::string_view text, CodePage code_page) override;
  // A QMessageBox on the window, with OK or OK and Cancel.
  MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption,
                                  CodePage code_page, MessageBoxButtons buttons) override;
  // The OfferDialog, modal, without an owner. "Go To Web Page" opens
  // nothing here: the logic opens the page.
  OfferAnswer ShowOffer(const ContentOffer& offer) override;
  KeyboardState ReadKeyboard() override;
  bool CreateLanguageFont(const LanguageFont& font) override;
  void UseLanguageFont(const LanguageFontUse& use) override;
  void SaveWindowPlacement() override;
  void RestoreWindowPlacement() override;
  void ChooseStartupSkin(std::string_view skin_folder) override;

  // GUI thread: attaches `window` to the view, runs its initialisation and,
  // unless it is already closing, shows the view until EndMainWindow, then
  // hides it and detaches the logic.
  void RunMainWindow(MainWindow& window) override;
  // Any thread; from another thread it takes effect after that thread's
  // earlier calls have been shown.
  void EndMainWindow() override;

  // Presses Cancel on the main window's run, as Ctrl+C in the terminal
  // that started the updater does (a press asked before the run comes once
  // the window is up, as the console's does). Safe to call from a signal
  // handler; the run looks at it a few times a second.
  void RequestCancel();

 private:
  class Receiver;

  enum class CallKind { kShow, kLogLine, kBar };
  struct Call {
    CallKind kind = CallKind::kShow;
    // Carried out on the GUI thread (kShow).
    std::function<void()> show;
    // For a question: answers it without the window, once it has closed.
    std::function<void()> answer_closed;
    // kLogLine.
    QString line;
    Colour colour = 0;
    // kBar.
    ProgressBarId bar = ProgressBarId::kMain;
    ProgressBarState state;
  };

  // A bar's values while its last queued value may still be replaced: the
  // update worker sets them here without the queue's mutex. Guarded by its
  // own spin lock, held for a few instructions only; `open` and the queued
  // value it stands for change under the queue's mutex as well.
  class alignas(64) BarSlot {
   public:
    bool TryLock() { return !locked_.exchange(true, std::memory_order_acquire); }
    void Lock() {
      while (!TryLock()) std::this_thread::yield();
    }
    void Unlock() { locked_.store(false, std::memory_order_release); }
    bool open = false;
    ProgressBarState state;

   private:
    std::atomic<bool> locked_{false};
  };

  bool OnGuiThread() const { return std::this_thread::get_id() == gui_thread_; }
  // Queues `call` from a thread other than the GUI thread, waiting while the
  // queue is full; false when the window's run has ended (nothing queued).
  bool Enqueue(Call call) EXCLUDES(mutex_);
  // Shows `show` now on the GUI thread, or queues it from another thread.
  void Show(std::function<void()> show);
  // Asks `ask` on the GUI thread and returns its answer; `closed` is the
  // answer once the window's run has ended.
  template <typename Answer>
  Answer Ask(std::function<Answer()> ask, Answer closed);
  // GUI thread: carries out queued calls for a few milliseconds, then lets
  // the event loop run and goes on in a later event. `after_pause`: called
  // at the end of the pause that follows a drain which caught up.
  void Drain(bool after_pause) EXCLUDES(mutex_);
  // GUI thread: the window's run has ended; what is still queued is
  // dropped and its questions answered as closed.
  void CloseQueue() EXCLUDES(mutex_);
  void SetProgressOnView(ProgressBarId bar, const ProgressBarState& state);
  // Under mutex_: the bar's queued value takes its slot's last value and
  // can no longer be replaced.
  void CloseBarSlot(int bar) REQUIRES(mutex_);

  const std::thread::id gui_thread_;
  const size_t max_queued_;
  std::unique_ptr<Receiver> receiver_;

  // GUI thread only.
  WindowView* view_ = nullptr;
  MainWindow* logic_ = nullptr;
  QEventLoop* loop_ = nullptr;
  bool window_ended_ = false;
  int cancels_handled_ = 0;

  std::atomic<int> cancel_requests_{0};
  static_assert(std::atomic<int>::is_always_lock_free);

  Mutex mutex_;
  // Signalled when queued calls have been taken, and when the run ends.
  ConditionVariable room_;
  std::deque<Call> queue_ GUARDED_BY(mutex_);
  // The number of calls ever queued before the front of queue_.
  uint64_t taken_ GUARDED_BY(mutex_) = 0;
  // For each bar: the number (counted as taken_) of its queued values that
  // later values may still replace; none when something else came after.
  static constexpr uint64_t kNone = UINT64_MAX;
  uint64_t replaceable_[2] GUARDED_BY(mutex_) = {kNone, kNone};
  // Open exactly while replaceable_ names the bar's queued value.
  BarSlot bar_slots_[2];
  // An event is posted to the GUI thread and not yet handled, or the GUI
  // thread drains or pauses: a new call needs no event.
  bool drain_posted_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  // The calls queued or taken from the queue and not yet carried out; the
  // callers wait while there are max_queued_ of them.
  size_t unshown_ GUARDED_BY(mutex_) = 0;
  // Callers waiting for room in the queue.
  int waiting_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ravelin
