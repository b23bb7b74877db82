#include "ui/window/window_ui.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QTimerEvent>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "ui/window/offer_dialog.h"

#if defined(__SANITIZE_THREAD__)
#define RAVELIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVELIN_THREAD_SANITIZER 1
#endif
#endif
#if defined(RAVELIN_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace ravelin {
namespace {

// How long one turn of the GUI thread carries out queued calls before it
// lets the event loop handle input and painting.
constexpr std::chrono::milliseconds kDrainTurn{4};
// Once it has caught up during a run, it looks again after this pause
// rather than at every new call: the worker does not wake it for each, and
// the log still follows well within a frame.
constexpr std::chrono::milliseconds kDrainPause{5};
// How many calls it takes from the queue at a time.
constexpr size_t kDrainBatch = 64;
// How often the run looks for a Cancel asked from the terminal.
constexpr std::chrono::milliseconds kCancelRequestPoll{100};

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt hands a posted event to the GUI thread under locks of its own, which
// the thread sanitizer does not see (Qt is not built with it): the event is
// released by the thread that posts it and acquired by the one that takes
// it, as Qt's lock does.
void PostDrainEvent(QObject* receiver) {
  auto* event = new QEvent(kDrainEvent);
#if defined(RAVELIN_THREAD_SANITIZER)
  __tsan_release(event);
#endif
  // Qt takes the event and deletes it once handled.
  QCoreApplication::postEvent(receiver, event);
}

void TakeDrainEvent([[maybe_unused]] QEvent* event) {
#if defined(RAVELIN_THREAD_SANITIZER)
  __tsan_acquire(event);
#endif
}

QString Unicode(std::string_view text, CodePage code_page) {
  return QString::fromStdString(CodePageToUtf8(text, code_page));
}

// The answer of a question from another thread, handed over under a mutex
// of its own.
template <typename Answer>
class Reply {
 public:
  void Give(Answer answer) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      answer_ = std::move(answer);
    }
    given_.NotifyAll();
  }
  Answer Wait() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!answer_) given_.Wait(mutex_);
    return std::move(*answer_);
  }

 private:
  Mutex mutex_;
  ConditionVariable given_;
  std::optional<Answer> answer_ GUARDED_BY(mutex_);
};

}  // namespace

// Receives the events that carry the queued calls out on the GUI thread.
class WindowUserInterface::Receiver : public QObject {
 public:
  explicit Receiver(WindowUserInterface& port) : port_(port) {}
  bool event(QEvent* event) override {
    TakeDrainEvent(event);
    if (event->type() != kDrainEvent) return QObject::event(event);
    port_.Drain(false);
    return true;
  }
  void StartPause() {
    if (pause_timer_ == 0) pause_timer_ = startTimer(kDrainPause, Qt::PreciseTimer);
  }

 protected:
  void timerEvent(QTimerEvent*) override {
    killTimer(pause_timer_);
    pause_timer_ = 0;
    port_.Drain(true);
  }

 private:
  WindowUserInterface& port_;
  int pause_timer_ = 0;
};

WindowUserInterface::WindowUserInterface(size_t max_queued)
    : gui_thread_(std::this_thread::get_id()),
      max_queued_(max_queued < 2 ? 2 : max_queued),
      receiver_(std::make_unique<Receiver>(*this)) {}

WindowUserInterface::~WindowUserInterface() = default;

void WindowUserInterface::SetView(WindowView* view) { view_ = view; }

bool WindowUserInterface::Enqueue(Call call) {
  bool post = false;
  {
    MutexLock lock(mutex_);
    if (closed_) return false;
    const bool is_bar = call.kind == CallKind::kBar;
    const int bar = static_cast<int>(call.bar);
    if (is_bar && replaceable_[bar] != kNone) {
      BarSlot& slot = bar_slots_[bar];
      slot.Lock();
      slot.state = call.state;
      slot.Unlock();
      return true;
    }
    while (!closed_ && unshown_ >= max_queued_) {
      ++waiting_;
      room_.Wait(mutex_);
      --waiting_;
    }
    if (closed_) return false;
    if (is_bar) {
      if (replaceable_[bar] != kNone) {
        // Another thread queued a value of the bar while this one waited.
        BarSlot& slot = bar_slots_[bar];
        slot.Lock();
        slot.state = call.state;
        slot.Unlock();
        return true;
      }
      BarSlot& slot = bar_slots_[bar];
      slot.Lock();
      slot.state = call.state;
      slot.open = true;
      slot.Unlock();
      queue_.push_back(std::move(call));
      replaceable_[bar] = taken_ + queue_.size() - 1;
    } else {
      CloseBarSlot(0);
      CloseBarSlot(1);
      queue_.push_back(std::move(call));
    }
    ++unshown_;
    post = !drain_posted_;
    drain_posted_ = true;
  }
  if (post) PostDrainEvent(receiver_.get());
  return true;
}

void WindowUserInterface::CloseBarSlot(int bar) {
  if (replaceable_[bar] == kNone) return;
  BarSlot& slot = bar_slots_[bar];
  slot.Lock();
  if (replaceable_[bar] >= taken_) queue_[replaceable_[bar] - taken_].state = slot.state;
  slot.open = false;
  slot.Unlock();
  replaceable_[bar] = kNone;
}

void WindowUserInterface::Drain(bool after_pause) {
  const auto turn_ends = std::chrono::steady_clock::now() + kDrainTurn;
  bool carried_out = false;
  std::vector<Call> batch;
  batch.reserve(kDrainBatch);
  // The log lines and bar values taken since the last other call: they go
  // to the view in one go, at the turn's end or before its next other call.
  std::vector<WindowView::LineOrBar> lines_and_bars;
  // The calls carried out since the last look at the queue: until then they
  // count as waiting for the window.
  size_t carried_out_calls = 0;
  auto show_pending = [&] {
    if (lines_and_bars.empty()) return;
    if (view_) view_->ShowLinesAndBars(lines_and_bars);
    carried_out_calls += lines_and_bars.size();
    lines_and_bars.clear();
  };
  for (;;) {
    bool room = false;
    bool more = true;
    bool pause = false;
    {
      MutexLock lock(mutex_);
      unshown_ -= carried_out_calls;
      carried_out_calls = 0;
      batch.clear();
      // A waiting caller goes on once half the bound is free, not at every
      // call shown.
      room = waiting_ > 0 && unshown_ <= max_queued_ / 2;
      if (queue_.empty()) {
        more = false;
        if (after_pause && !carried_out) {
          drain_posted_ = false;
        } else {
          // drain_posted_ stays set: new calls wait for the pause's end.
          pause = true;
        }
      } else if (std::chrono::steady_clock::now() >= turn_ends) {
        // drain_posted_ stays set: the next turn is on its way.
        PostDrainEvent(receiver_.get());
        more = false;
      } else {
        // A batch ends with a question: its dialog runs an event loop of
        // its own, which may carry out the calls after it, and these must
        // not come before what the batch still holds.
        while (!queue_.empty() && batch.size() < kDrainBatch) {
          Call& front = queue_.front();
          if (front.kind == CallKind::kBar && replaceable_[static_cast<int>(front.bar)] == taken_)
            CloseBarSlot(static_cast<int>(front.bar));
          batch.push_back(std::move(front));
          queue_.pop_front();
          ++taken_;
          if (batch.back().answer_closed) break;
        }
      }
    }
    if (room) room_.NotifyAll();
    if (pause) receiver_->StartPause();
    if (!more) {
      show_pending();
      if (carried_out_calls > 0) {
        bool room_now = false;
        {
          MutexLock lock(mutex_);
          unshown_ -= carried_out_calls;
          room_now = waiting_ > 0 && unshown_ <= max_queued_ / 2;
        }
        if (room_now) room_.NotifyAll();
      }
      return;
    }
    carried_out = true;
    for (Call& call : batch) {
      switch (call.kind) {
        case CallKind::kLogLine:
          lines_and_bars.emplace_back();
          lines_and_bars.back().text = std::move(call.line);
          lines_and_bars.back().colour = call.colour;
          break;
        case CallKind::kBar:
          lines_and_bars.emplace_back();
          lines_and_bars.back().is_bar = true;
          lines_and_bars.back().bar = call.bar;
          lines_and_bars.back().state = call.state;
          break;
        case CallKind::kShow:
          show_pending();
          call.show();
          ++carried_out_calls;
          break;
      }
    }
  }
}

void WindowUserInterface::CloseQueue() {
  std::deque<Call> dropped;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    taken_ += queue_.size();
    unshown_ -= queue_.size();
    CloseBarSlot(0);
    CloseBarSlot(1);
    dropped.swap(queue_);
  }
  room_.NotifyAll();
  for (Call& call : dropped) {
    if (call.answer_closed) call.answer_closed();
  }
}

void WindowUserInterface::Show(std::function<void()> show) {
  if (OnGuiThread()) {
    show();
    return;
  }
  Call call;
  call.show = std::move(show);
  Enqueue(std::move(call));
}

template <typename Answer>
Answer WindowUserInterface::Ask(std::function<Answer()> ask, Answer closed) {
  if (OnGuiThread()) return ask();
  auto reply = std::make_shared<Reply<Answer>>();
  Call call;
  call.show = [reply, ask = std::move(ask)] { reply->Give(ask()); };
  call.answer_closed = [reply, closed] { reply->Give(closed); };
  if (!Enqueue(std::move(call))) return closed;
  return reply->Wait();
}

void WindowUserInterface::SetProgressOnView(ProgressBarId bar, const ProgressBarState& state) {
  if (view_) view_->SetProgress(bar, state);
}

void WindowUserInterface::ShowLogLine(std::string_view text, CodePage code_page, Colour colour) {
  if (OnGuiThread()) {
    if (view_) view_->AppendLogLine(Unicode(text, code_page), colour);
    return;
  }
  Call call;
  call.kind = CallKind::kLogLine;
  call.line = Unicode(text, code_page);
  call.colour = colour;
  Enqueue(std::move(call));
}

void WindowUserInterface::NoteHiddenLogLine() {
  Show([this] {
    if (view_) view_->NoteHiddenLogLine();
  });
}

void WindowUserInterface::ShowProgress(ProgressBarId bar, const ProgressBarState& state) {
  if (OnGuiThread()) {
    SetProgressOnView(bar, state);
    return;
  }
  // While the bar's last queued value may still be replaced, the new one
  // replaces it in its slot, without the queue's mutex.
  BarSlot& slot = bar_slots_[static_cast<int>(bar)];
  if (slot.TryLock()) {
    const bool replaced = slot.open;
    if (replaced) slot.state = state;
    slot.Unlock();
    if (replaced) return;
  }
  Call call;
  call.kind = CallKind::kBar;
  call.bar = bar;
  call.state = state;
  Enqueue(std::move(call));
}

void WindowUserInterface::ShowButtons(const ButtonsLook& look) {
  Show([this, enabled = look.update_enabled,
        caption = Unicode(look.cancel_caption, look.code_page)] {
    if (view_) view_->SetButtons(enabled, caption);
  });
}

void WindowUserInterface::ShowUpdateRunStarted() {
  Show([this] {
    if (view_) view_->FocusLog();
  });
}

void WindowUserInterface::ShowWindowText(WindowText which, std::string_view text,
                                         CodePage code_page) {
  Show([this, which, shown = Unicode(text, code_page)] {
    if (view_) view_->SetWindowText(which, shown);
  });
}

MessageBoxAnswer WindowUserInterface::ShowMessageBox(std::string_view text,
                                                     std::string_view caption, CodePage code_page,
                                                     MessageBoxButtons buttons) {
  const bool with_cancel = buttons == MessageBoxButtons::kOkCancel;
  std::function<MessageBoxAnswer()> ask = [this, shown = Unicode(text, code_page),
                                           title = Unicode(caption, code_page), with_cancel] {
    QMessageBox box(QMessageBox::NoIcon, title, shown,
                    with_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                    view_ ? view_->widget() : nullptr);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(with_cancel ? QMessageBox::Cancel : QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok) ? MessageBoxAnswer::kOk
                                                              : MessageBoxAnswer::kCancel;
  };
  return Ask(std::move(ask), with_cancel ? MessageBoxAnswer::kCancel : MessageBoxAnswer::kOk);
}

OfferAnswer WindowUserInterface::ShowOffer(const ContentOffer& offer) {
  std::function<OfferAnswer()> ask = [offer] {
    OfferDialog dialog(offer, nullptr);
    return dialog.Run();
  };
  return Ask(std::move(ask), OfferAnswer{});
}

KeyboardState WindowUserInterface::ReadKeyboard() {
  std::function<KeyboardState()> ask = [this] {
    return view_ ? view_->KeyboardAtUpdate() : KeyboardState{};
  };
  return Ask(std::move(ask), KeyboardState{});
}

bool WindowUserInterface::CreateLanguageFont(const LanguageFont& font) {
  std::function<bool()> ask = [this, font] {
    return view_ ? view_->CreateLanguageFont(font) : true;
  };
  return Ask(std::move(ask), true);
}

void WindowUserInterface::UseLanguageFont(const LanguageFontUse& use) {
  Show([this, use] {
    if (view_) view_->UseLanguageFont(use);
  });
}

void WindowUserInterface::SaveWindowPlacement() {
  Show([this] {
    if (view_) view_->SaveWindowPlacement();
  });
}

void WindowUserInterface::RestoreWindowPlacement() {
  Show([this] {
    if (view_) view_->RestoreWindowPlacement();
  });
}

void WindowUserInterface::ChooseStartupSkin(std::string_view skin_folder) {
  Show([this, folder = std::string(skin_folder)] {
    if (view_) view_->ChooseStartupSkin(folder);
  });
}

void WindowUserInterface::RunMainWindow(MainWindow& window) {
  {
    MutexLock lock(mutex_);
    closed_ = false;
  }
  window_ended_ = false;
  logic_ = &window;
  if (view_) view_->AttachLogic(&window);
  window.OnInitDialog();
  if (view_) view_->FinishInitialisation();
  if (!window_ended_ && !window.closing()) {
    if (view_) view_->ShowWindow();
    QEventLoop loop;
    QTimer cancel_poll;
    QObject::connect(&cancel_poll, &QTimer::timeout, &loop, [this] {
      for (int requested = cancel_requests_; cancels_handled_ < requested; ++cancels_handled_) {
        if (!window_ended_ && logic_) logic_->OnCancel();
      }
    });
    cancel_poll.start(kCancelRequestPoll);
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    if (view_) view_->HideWindow();
  }
  if (view_) view_->AttachLogic(nullptr);
  logic_ = nullptr;
  CloseQueue();
}

void WindowUserInterface::EndMainWindow() {
  Show([this] {
    window_ended_ = true;
    if (loop_) loop_->quit();
  });
}

void WindowUserInterface::RequestCancel() { ++cancel_requests_; }

}  // namespace ravelin
