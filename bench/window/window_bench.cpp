// Drives a front end as a patch of many files does, for bench/window/run:
//
//   window_bench console OUT_FILE [terminal]
//                                     the console front end writing to a file,
//                                     as to a file or (terminal) as to a
//                                     terminal: colours and the progress line
//   window_bench window               the window front end (Qt's platform as
//                                     QT_QPA_PLATFORM says; offscreen if unset)
//
// The update worker sends, per file, a "Patching File" line, the detail bar
// from 1 to 300 and the main bar once; then a last line and the buttons. The
// time runs from the worker's first call until the front end has carried out
// its last one. The window's run also clicks its Cancel button every 10 ms
// from a timer on the GUI thread (posted press and release events) and
// measures how long each click waits from its posting to its delivery.
// Prints "seconds S", and for the window "clicks N P50 P99" and a line
// "click MS" per click (milliseconds).

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/system_context.h"
#include "ui/console/console_ui.h"
#include "ui/rules/window_settings.h"
#include "ui/window/updater_window.h"
#include "ui/window/window_ui.h"

namespace ravelin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 5000;
constexpr int kDetailPositions = 300;
constexpr auto kClickInterval = std::chrono::milliseconds(10);

// What a patch of kFiles files tells the front end.
void DrivePatch(UserInterface& ui) {
  ui.ShowButtons({.update_enabled = false, .cancel_caption = "Cancel"});
  char line[64];
  for (int file = 0; file < kFiles; ++file) {
    std::snprintf(line, sizeof line, "Patching File data\\file%04d.bif\r\n", file);
    ui.ShowLogLine(line, CodePage::kWestern, kWhite);
    for (int position = 1; position <= kDetailPositions; ++position)
      ui.ShowProgress(ProgressBarId::kDetail,
                      {.lower = 0, .upper = kDetailPositions, .position = position});
    ui.ShowProgress(ProgressBarId::kMain, {.lower = 0, .upper = kFiles, .position = file + 1});
  }
  ui.ShowLogLine("PatchUpdateGame success.\r\n", CodePage::kWestern, kGreen);
  ui.ShowButtons({.update_enabled = false, .cancel_caption = "Close"});
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

int RunConsole(const char* out_path, bool as_terminal) {
  std::ofstream out(out_path, std::ios::binary);
  std::ofstream err(std::string(out_path) + ".err", std::ios::binary);
  std::istringstream in;
  ConsoleUserInterface console({}, {out, err, in, as_terminal, as_terminal, false});
  const Clock::time_point start = Clock::now();
  std::thread worker([&console] { DrivePatch(console); });
  worker.join();
  out.flush();
  err.flush();
  std::printf("seconds %.4f\n", Seconds(Clock::now() - start));
  return 0;
}

// The window's settings, kept in memory: the benchmark leaves the user's
// settings alone.
class MemorySettings : public WindowSettings {
 public:
  std::optional<std::string> Read(std::string_view name) override {
    auto found = values_.find(std::string(name));
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  bool Write(std::string_view name, std::string_view value) override {
    values_[std::string(name)] = std::string(value);
    return true;
  }

 private:
  std::map<std::string, std::string> values_;
};

// The main window's logic during the run: once the window is on the screen
// (Start), the patch runs on a worker, which closes the window once it is
// done.
class PatchLogic : public MainWindow {
 public:
  explicit PatchLogic(UserInterface& ui) : ui_(ui) {}
  ~PatchLogic() override {
    if (worker_.joinable()) worker_.join();
  }
  void Start() {
    start_ = Clock::now();
    worker_ = std::thread([this] {
      DrivePatch(ui_);
      ui_.EndMainWindow();
    });
  }
  void OnInitDialog() override {}
  void OnUpdate() override {}
  void OnCancel() override { ++cancels; }
  void OnClose() override {}
  bool WaitForUpdateRun(std::chrono::milliseconds) override { return true; }
  bool closing() const override { return false; }
  bool update_started() const override { return true; }
  bool update_enabled() const override { return false; }

  Clock::time_point start() const { return start_; }
  int cancels = 0;

 private:
  UserInterface& ui_;
  Clock::time_point start_;
  std::thread worker_;
};

// The widget that shows `caption` (a button's text or accessible name).
QWidget* FindButton(QWidget* window, const QString& caption) {
  for (QWidget* child : window->findChildren<QWidget*>()) {
    QVariant text = child->property("text");
    if ((text.isValid() && text.toString() == caption) || child->accessibleName() == caption)
      return child;
  }
  return nullptr;
}

// Notes when each click posted to its button is delivered.
class ClickTimer : public QObject {
 public:
  explicit ClickTimer(QWidget* button) : button_(button) {
    button_->installEventFilter(this);
    connect(&timer_, &QTimer::timeout, this, [this] { Click(); });
  }
  void Start() { timer_.start(kClickInterval); }
  void Stop() { timer_.stop(); }
  std::vector<double> latencies_ms;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == button_ && event->type() == QEvent::MouseButtonRelease && !posted_.empty()) {
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - posted_.front()).count());
      posted_.pop_front();
    }
    return false;
  }

 private:
  void Click() {
    QPointF centre(button_->width() / 2.0, button_->height() / 2.0);
    QPointF global = button_->mapToGlobal(centre);
    posted_.push_back(Clock::now());
    QCoreApplication::postEvent(
        button_, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button_, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                 Qt::NoButton, Qt::NoModifier));
  }

  QWidget* button_;
  QTimer timer_;
  std::deque<Clock::time_point> posted_;
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

int RunWindow() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "window_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  WindowUserInterface port;
  bench::SystemContext system(port);
  MemorySettings settings;
  UpdaterWindow view(system.context(), settings, [](const std::string&) {});
  port.SetView(&view);
  PatchLogic logic(port);
  // The Cancel button's caption comes with the run's first call.
  port.ShowButtons({.update_enabled = false, .cancel_caption = "Cancel"});
  QWidget* button = FindButton(view.widget(), "Cancel");
  if (button == nullptr) {
    std::cerr << "window_bench: no Cancel button in the window\n";
    return 1;
  }
  ClickTimer clicks(button);
  // The patch starts once the window has been shown and drawn, as a player's
  // window is long before its update runs.
  QTimer::singleShot(0, [&] {
    view.widget()->repaint();
    clicks.Start();
    logic.Start();
  });
  port.RunMainWindow(logic);
  const Clock::time_point end = Clock::now();
  clicks.Stop();
  std::printf("seconds %.4f\n", Seconds(end - logic.start()));
  std::printf("clicks %zu %.2f %.2f\n", clicks.latencies_ms.size(),
              Percentile(clicks.latencies_ms, 0.5), Percentile(clicks.latencies_ms, 0.99));
  for (double latency : clicks.latencies_ms) std::printf("click %.3f\n", latency);
  return 0;
}

}  // namespace
}  // namespace ravelin

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "console" && argc > 2)
    return ravelin::RunConsole(argv[2], argc > 3 && std::string(argv[3]) == "terminal");
  if (mode == "window") return ravelin::RunWindow();
  std::cerr << "usage: window_bench console OUT_FILE [terminal] | window\n";
  return 2;
}
