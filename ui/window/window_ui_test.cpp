#include "ui/window/window_ui.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "tests/support/wait_until.h"
#include "ui/window/test_application.h"

namespace ravelin {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 20s;

// A main window that records every call, with whether it ran on the GUI
// thread. `on_log_line` runs inside AppendLogLine (a slow window, a check).
class RecordingView : public WindowView {
 public:
  void AttachLogic(MainWindow* logic) override { Record(logic ? "attach" : "detach"); }
  void FinishInitialisation() override { Record("finish"); }
  void ShowWindow() override { Record("show"); }
  void HideWindow() override { Record("hide"); }
  QWidget* widget() override { return &widget_; }
  void AppendLogLine(const QString& text, Colour colour) override {
    if (on_log_line) on_log_line();
    Record("log " + text.toStdString() + " " + std::to_string(colour));
  }
  void NoteHiddenLogLine() override { Record("hidden"); }
  void SetProgress(ProgressBarId bar, const ProgressBarState& state) override {
    Record(std::string(bar == ProgressBarId::kMain ? "main " : "detail ") +
           std::to_string(state.lower) + "-" + std::to_string(state.upper) + " " +
           std::to_string(state.position));
  }
  void SetButtons(bool update_enabled, const QString& cancel_caption) override {
    Record("buttons " + std::to_string(update_enabled) + " " + cancel_caption.toStdString());
  }
  void SetWindowText(WindowText which, const QString& text) override {
    Record("text " + std::to_string(static_cast<int>(which)) + " " + text.toStdString());
  }
  void FocusLog() override { Record("focus log"); }
  bool CreateLanguageFont(const LanguageFont& font) override {
    Record("font " + std::to_string(font.character_set));
    return font.character_set == 128;
  }
  void UseLanguageFont(const LanguageFontUse&) override { Record("use font"); }
  void SaveWindowPlacement() override { Record("save placement"); }
  void RestoreWindowPlacement() override { Record("restore placement"); }
  void ChooseStartupSkin(const std::string& skin_folder) override { Record("skin " + skin_folder); }
  KeyboardState KeyboardAtUpdate() override {
    Record("keyboard");
    return {.shift_held = true, .ctrl_held = false};
  }

  // The calls so far; every one must have run on the GUI thread.
  std::vector<std::string> calls() {
    MutexLock lock(mutex_);
    return calls_;
  }
  size_t call_count() {
    MutexLock lock(mutex_);
    return calls_.size();
  }
  bool all_on_gui_thread() {
    MutexLock lock(mutex_);
    return off_gui_thread_ == 0;
  }

  std::function<void()> on_log_line;

 private:
  void Record(std::string call) {
    MutexLock lock(mutex_);
    if (std::this_thread::get_id() != gui_thread_) ++off_gui_thread_;
    calls_.push_back(std::move(call));
  }

  const std::thread::id gui_thread_ = std::this_thread::get_id();
  QWidget widget_;
  Mutex mutex_;
  std::vector<std::string> calls_ GUARDED_BY(mutex_);
  int off_gui_thread_ GUARDED_BY(mutex_) = 0;
};

// The logic of a main window whose initialisation runs `on_init`.
class FakeLogic : public MainWindow {
 public:
  std::function<void()> on_init;
  std::function<void()> on_cancel;
  std::atomic<bool> is_closing{false};
  void OnInitDialog() override {
    if (on_init) on_init();
  }
  void OnUpdate() override {}
  void OnCancel() override {
    if (on_cancel) on_cancel();
  }
  void OnClose() override {}
  bool WaitForUpdateRun(std::chrono::milliseconds) override { return true; }
  bool closing() const override { return is_closing; }
  bool update_started() const override { return false; }
  bool update_enabled() const override { return true; }
};

// Made before the fixture's widgets.
struct WithApplication {
  WithApplication() { test_support::TestApplication(); }
};

class WindowUserInterfaceTest : public testing::Test, private WithApplication {
 protected:
  // Runs the GUI thread's events until `condition` holds; false when it did
  // not within the bound.
  static bool ProcessEventsUntil(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  RecordingView view_;
};

TEST_F(WindowUserInterfaceTest, CallsFromTheWorkerArriveInOrderOnTheGuiThread) {
  WindowUserInterface ui;
  ui.SetView(&view_);
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back("log Patching File " + std::to_string(i) + "\r\n " + std::to_string(kGreen));
    expected.push_back("detail 0-300 " + std::to_string(i));
    expected.push_back("buttons " + std::to_string(i % 2) + " Cancel");
    expected.push_back("text 3 ravelin " + std::to_string(i));
    expected.push_back("main 0-500 " + std::to_string(i));
    expected.push_back("hidden");
  }
  expected.push_back("focus log");
  expected.push_back("skin utils\\ravelinskins\\");
  std::thread worker([&ui] {
    for (int i = 0; i < 500; ++i) {
      ui.ShowLogLine("Patching File " + std::to_string(i) + "\r\n", CodePage::kWestern, kGreen);
      ui.ShowProgress(ProgressBarId::kDetail, {.lower = 0, .upper = 300, .position = i});
      ui.ShowButtons({.update_enabled = i % 2 == 1, .cancel_caption = "Cancel"});
      ui.ShowWindowText(WindowText::kUpdaterVersionLabel, "ravelin " + std::to_string(i),
                        CodePage::kWestern);
      ui.ShowProgress(ProgressBarId::kMain, {.lower = 0, .upper = 500, .position = i});
      ui.NoteHiddenLogLine();
    }
    ui.ShowUpdateRunStarted();
    ui.ChooseStartupSkin("utils\\ravelinskins\\");
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return view_.call_count() >= expected.size(); }));
  worker.join();
  EXPECT_EQ(view_.calls(), expected);
  EXPECT_TRUE(view_.all_on_gui_thread());
}

// Bar values that the window has not shown yet are replaced by newer ones of
// the same bar, but never moved across a log line.
TEST_F(WindowUserInterfaceTest, BarValuesAreCoalescedWithoutCrossingLogLines) {
  WindowUserInterface ui;
  ui.SetView(&view_);
  // The GUI thread shows nothing until the worker is done: every value that
  // could be coalesced was.
  std::thread worker([&ui] {
    ui.ShowLogLine("first\r\n", CodePage::kWestern, kWhite);
    for (int i = 0; i < 100000; ++i) {
      if (i == 60000) ui.ShowLogLine("middle\r\n", CodePage::kWestern, kWhite);
      ui.ShowProgress(ProgressBarId::kDetail, {.lower = 0, .upper = 300, .position = i % 301});
      ui.ShowProgress(ProgressBarId::kMain, {.lower = 0, .upper = 100000, .position = i});
    }
    ui.ShowLogLine("last\r\n", CodePage::kWestern, kWhite);
  });
  worker.join();
  const std::vector<std::string> expected = {
      "log first\r\n 16777215",
      "detail 0-300 " + std::to_string(59999 % 301),
      "main 0-100000 59999",
      "log middle\r\n 16777215",
      "detail 0-300 " + std::to_string(99999 % 301),
      "main 0-100000 99999",
      "log last\r\n 16777215",
  };
  EXPECT_TRUE(ProcessEventsUntil([&] { return view_.call_count() >= expected.size(); }));
  EXPECT_EQ(view_.calls(), expected);
}

// A view that also notes how the port hands over lines and bar values: the
// number of them in each batch.
class BatchRecordingView : public RecordingView {
 public:
  void ShowLinesAndBars(const std::vector<LineOrBar>& shown) override {
    batch_sizes.push_back(shown.size());
    RecordingView::ShowLinesAndBars(shown);
  }
  std::vector<size_t> batch_sizes;  // GUI thread only
};

// Lines and bar values queued one after the other go to the window in few
// batches, in their order; a question after them waits until they are shown
// and the lines after it come after its answer.
TEST_F(WindowUserInterfaceTest, AQuestionSeesTheLinesBeforeItShownFirst) {
  BatchRecordingView view;
  WindowUserInterface ui;
  ui.SetView(&view);
  constexpr int kLines = 100;
  std::atomic<bool> asking{false};
  KeyboardState keyboard;
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) {
      ui.ShowLogLine("before " + std::to_string(i) + "\r\n", CodePage::kWestern,
                     i % 2 ? kGreen : kRed);
      for (int position = 0; position <= 300; ++position)
        ui.ShowProgress(ProgressBarId::kDetail, {.lower = 0, .upper = 300, .position = position});
    }
    asking = true;
    keyboard = ui.ReadKeyboard();
    ui.ShowLogLine("after\r\n", CodePage::kWestern, kWhite);
    ui.ShowProgress(ProgressBarId::kMain, {.lower = 0, .upper = 10, .position = 10});
  });
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; ++i) {
    expected.push_back("log before " + std::to_string(i) + "\r\n " +
                       std::to_string(i % 2 ? kGreen : kRed));
    expected.push_back("detail 0-300 300");
  }
  expected.push_back("keyboard");
  expected.push_back("log after\r\n " + std::to_string(kWhite));
  expected.push_back("main 0-10 10");
  // Everything before the question is queued before the GUI thread looks.
  EXPECT_TRUE(test_support::WaitUntil([&] { return asking.load(); }, kBound));
  EXPECT_TRUE(ProcessEventsUntil([&] { return view.call_count() >= expected.size(); }));
  worker.join();
  EXPECT_EQ(view.calls(), expected);
  EXPECT_TRUE(keyboard.shift_held);
  ASSERT_FALSE(view.batch_sizes.empty());
  EXPECT_GT(*std::max_element(view.batch_sizes.begin(), view.batch_sizes.end()), size_t{2})
      << "lines queued together are handed over together";
  // No batch holds both the lines before the question and the line after.
  size_t before = 0;
  size_t batch = 0;
  while (batch < view.batch_sizes.size() && before < 2 * kLines)
    before += view.batch_sizes[batch++];
  EXPECT_EQ(before, size_t{2 * kLines});
}

// The last values of a run are shown even when the window keeps up with
// part of them.
TEST_F(WindowUserInterfaceTest, TheLastBarValueIsShownWhileTheWindowKeepsUp) {
  WindowUserInterface ui;
  ui.SetView(&view_);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i <= 100000; ++i)
      ui.ShowProgress(ProgressBarId::kMain, {.lower = 0, .upper = 100000, .position = i});
    done = true;
  });
  EXPECT_TRUE(ProcessEventsUntil([&] {
    std::vector<std::string> calls = view_.calls();
    return done && !calls.empty() && calls.back() == "main 0-100000 100000";
  }));
  worker.join();
  std::vector<std::string> calls = view_.calls();
  // Each value shown is newer than the one before.
  int last = -1;
  for (const std::string& call : calls) {
    int position = std::stoi(call.substr(call.rfind(' ') + 1));
    EXPECT_GT(position, last) << call;
    last = position;
  }
}

TEST_F(WindowUserInterfaceTest, CallsOnTheGuiThreadRunAtOnce) {
  WindowUserInterface ui;
  ui.SetView(&view_);
  ui.ShowLogLine("\x8D\x58\x90\x56\r\n", CodePage::kJapanese, kYellow);
  ui.ShowProgress(ProgressBarId::kMain, {.lower = 0, .upper = 10, .position = 4});
  ui.ShowButtons({.update_enabled = true,
                  .cancel_caption = "Schlie\xDF"
                                    "en",
                  .code_page = CodePage::kWestern});
  ui.RestoreWindowPlacement();
  LanguageFont font;
  font.character_set = 128;
  EXPECT_TRUE(ui.CreateLanguageFont(font));
  font.character_set = 129;
  EXPECT_FALSE(ui.CreateLanguageFont(font));
  KeyboardState keyboard = ui.ReadKeyboard();
  EXPECT_TRUE(keyboard.shift_held);
  EXPECT_FALSE(keyboard.ctrl_held);
  ui.SaveWindowPlacement();
  EXPECT_EQ(view_.calls(),
            (std::vector<std::string>{"log 更新\r\n 65535", "main 0-10 4", "buttons 1 Schließen",
                                      "restore placement", "font 128", "font 129", "keyboard",
                                      "save placement"}));
}

// Clicks the button `which` of the message box once one shows, noting its
// texts and whether the worker was still waiting for its answer.
struct MessageBoxAnswerer {
  QMessageBox::StandardButton which = QMessageBox::Ok;
  std::atomic<bool>* worker_returned = nullptr;
  QString text, caption;
  bool worker_waited = false;
  bool answered = false;
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || answered) return;
    text = box->text();
    caption = box->windowTitle();
    worker_waited = !*worker_returned;
    answered = true;
    box->button(which)->click();
  }
};

TEST_F(WindowUserInterfaceTest, AMessageBoxFromTheWorkerWaitsForTheAnswer) {
  struct Case {
    MessageBoxButtons buttons;
    QMessageBox::StandardButton click;
    MessageBoxAnswer answer;
  } cases[] = {
      {MessageBoxButtons::kOkCancel, QMessageBox::Cancel, MessageBoxAnswer::kCancel},
      {MessageBoxButtons::kOkCancel, QMessageBox::Ok, MessageBoxAnswer::kOk},
      {MessageBoxButtons::kOk, QMessageBox::Ok, MessageBoxAnswer::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.click));
    WindowUserInterface ui;
    ui.SetView(&view_);
    std::atomic<bool> returned{false};
    MessageBoxAnswer answer = MessageBoxAnswer::kOk;
    MessageBoxAnswerer answerer;
    answerer.which = c.click;
    answerer.worker_returned = &returned;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&answerer] { answerer.Poll(); });
    poll.start(5);
    std::thread worker([&] {
      ui.ShowLogLine("before\r\n", CodePage::kWestern, kWhite);
      answer =
          ui.ShowMessageBox("Das Spiel l\xE4uft noch.", "ravelin", CodePage::kWestern, c.buttons);
      returned = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(answerer.answered);
    EXPECT_TRUE(answerer.worker_waited);
    EXPECT_EQ(answerer.text.toStdString(), "Das Spiel läuft noch.");
    EXPECT_EQ(answerer.caption.toStdString(), "ravelin");
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(WindowUserInterfaceTest, TheWorkerEndsTheMainWindowAfterItsLines) {
  WindowUserInterface ui;
  ui.SetView(&view_);
  FakeLogic logic;
  std::thread worker;
  logic.on_init = [&] {
    worker = std::thread([&ui] {
      ui.ShowLogLine("done\r\n", CodePage::kWestern, kWhite);
      ui.EndMainWindow();
    });
  };
  ui.RunMainWindow(logic);
  worker.join();
  EXPECT_EQ(view_.calls(), (std::vector<std::string>{"attach", "finish", "show",
                                                     "log done\r\n 16777215", "hide", "detach"}));
}

TEST_F(WindowUserInterfaceTest, AWindowClosedDuringItsInitialisationIsNeverShown) {
  for (bool by_end : {true, false}) {
    SCOPED_TRACE(by_end);
    RecordingView view;
    WindowUserInterface ui;
    ui.SetView(&view);
    FakeLogic logic;
    logic.on_init = [&] {
      if (by_end) {
        ui.EndMainWindow();
      } else {
        logic.is_closing = true;
      }
    };
    ui.RunMainWindow(logic);
    EXPECT_EQ(view.calls(), (std::vector<std::string>{"attach", "finish", "detach"}));
  }
}

// Ctrl+C in the terminal presses Cancel on the running window.
TEST_F(WindowUserInterfaceTest, ACancelRequestPressesCancel) {
  WindowUserInterface ui;
  ui.SetView(&view_);
  FakeLogic logic;
  int cancels = 0;
  logic.on_cancel = [&] {
    if (++cancels == 2) ui.EndMainWindow();
  };
  std::thread interrupts;
  logic.on_init = [&] {
    interrupts = std::thread([&ui] {
      ui.RequestCancel();
      ui.RequestCancel();
    });
  };
  ui.RunMainWindow(logic);
  interrupts.join();
  EXPECT_EQ(cancels, 2);
}

// Once the window's run is over, a worker that goes on never waits for it.
TEST_F(WindowUserInterfaceTest, AfterTheRunTheWorkerIsAnsweredWithoutTheWindow) {
  WindowUserInterface ui;
  ui.SetView(&view_);
  FakeLogic logic;
  logic.on_init = [&] { ui.EndMainWindow(); };
  ui.RunMainWindow(logic);
  MessageBoxAnswer ok_cancel = MessageBoxAnswer::kOk, ok = MessageBoxAnswer::kCancel;
  OfferAnswer offer{.choice = OfferChoice::kGetItNow};
  std::thread worker([&] {
    ui.ShowLogLine("late\r\n", CodePage::kWestern, kWhite);
    ok_cancel = ui.ShowMessageBox("?", "", CodePage::kWestern, MessageBoxButtons::kOkCancel);
    ok = ui.ShowMessageBox("!", "", CodePage::kWestern, MessageBoxButtons::kOk);
    ContentOffer content;
    content.caption = "ravelin";
    offer = ui.ShowOffer(content);
  });
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(ok_cancel, MessageBoxAnswer::kCancel);
  EXPECT_EQ(ok, MessageBoxAnswer::kOk);
  EXPECT_EQ(offer, OfferAnswer{});
  EXPECT_EQ(view_.calls(), (std::vector<std::string>{"attach", "finish", "detach"}));
}

// A window that lags behind holds the worker back: no more than the bound
// of calls ever waits to be shown.
TEST_F(WindowUserInterfaceTest, ASlowWindowHoldsTheWorkerBack) {
  constexpr size_t kMaxQueued = 16;
  constexpr int kLines = 400;
  WindowUserInterface ui(kMaxQueued);
  ui.SetView(&view_);
  std::atomic<int> returned{0};
  int shown = 0;
  int most_waiting = 0;
  view_.on_log_line = [&] {
    // The calls still queued, besides the one now shown.
    most_waiting = std::max(most_waiting, returned.load() - shown - 1);
    ++shown;
    // A slow window: the worker runs ahead until the bound stops it.
    std::this_thread::yield();
  };
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) {
      ui.ShowLogLine("line\r\n", CodePage::kWestern, kWhite);
      ++returned;
    }
  });
  // Nothing is shown until the worker has filled the queue.
  EXPECT_TRUE(test_support::WaitUntil([&] { return returned >= int{kMaxQueued}; }, kBound));
  EXPECT_TRUE(ProcessEventsUntil([&] { return shown == kLines; }));
  worker.join();
  EXPECT_LE(most_waiting, int{kMaxQueued});
  EXPECT_GE(most_waiting, int{kMaxQueued} - 1);
}

}  // namespace
}  // namespace ravelin
