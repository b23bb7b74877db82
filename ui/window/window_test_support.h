#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/main_window.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/test_services.h"
#include "ui/rules/window_settings.h"
#include "ui/window/updater_window.h"

namespace ravelin::test_support {

// The tests' application: made once, offscreen, before the first test.
// Nothing to call; linking this file sets it up.

// Settings kept in memory.
class MemoryWindowSettings : public WindowSettings {
 public:
  std::optional<std::string> Read(std::string_view name) override;
  bool Write(std::string_view name, std::string_view value) override;
  std::map<std::string, std::string> values;
};

// The window's logic, counting the commands it is given.
class CountingLogic : public MainWindow {
 public:
  void OnInitDialog() override {}
  void OnUpdate() override { ++updates; }
  void OnCancel() override { ++cancels; }
  void OnClose() override { ++closes; }
  bool WaitForUpdateRun(std::chrono::milliseconds) override { return true; }
  bool closing() const override { return false; }
  bool update_started() const override { return updates > 0; }
  bool update_enabled() const override { return true; }
  int updates = 0;
  int cancels = 0;
  int closes = 0;
};

// A main window as the window tests make it: on a context of its own, whose
// front end records and whose clock moves only when asked, with settings in
// memory and a logic that counts its commands; the addresses it is asked to
// open are noted.
struct TestWindow {
  TestServices services;
  RecordingUserInterface ui;
  FakeClock clock;
  AppContext context{services.For(ui, clock)};
  MemoryWindowSettings settings;
  CountingLogic logic;
  std::vector<std::string> opened;
  UpdaterWindow window{context, settings,
                       [this](const std::string& url) { opened.push_back(url); }};
};

// What `widget` shows, one logical pixel a pixel, as 32-bit RGB.
QImage Picture(QWidget& widget);
// The colour at (x, y) of `picture` as 0x00BBGGRR.
uint32_t ColourAt(const QImage& picture, int x, int y);
// Whether some pixel of `picture` shows text in `colour` drawn on
// `background`: at least half-covered by it, smoothed edges allowed for.
bool ShowsColour(const QImage& picture, uint32_t colour, uint32_t background);
// Saves `picture` as RAVELIN_WINDOW_SCREENSHOTS/<name>.png; true when saved.
bool SaveScreenshot(const QImage& picture, const QString& name);

}  // namespace ravelin::test_support
