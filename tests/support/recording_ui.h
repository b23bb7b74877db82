#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/user_interface.h"

namespace ravelin::test_support {

// A front end that records what the updater shows, for tests to compare
// whole, and answers its questions as set.
class RecordingUserInterface : public UserInterface {
 public:
  struct LogEntry {
    std::string text;  // as handed over, in its code page, with its "\r\n"
    Colour colour;
    bool operator==(const LogEntry&) const = default;
    friend void PrintTo(const LogEntry& entry, std::ostream* out) {
      *out << "{\"" << entry.text << "\", " << entry.colour << "}";
    }
  };
  struct Box {
    std::string text;
    std::string caption;
    MessageBoxButtons buttons;
    bool operator==(const Box&) const = default;
    friend void PrintTo(const Box& box, std::ostream* out) {
      *out << "{\"" << box.text << "\", \"" << box.caption << "\"}";
    }
  };
  struct BarRedraw {
    ProgressBarId bar;
    ProgressBarState state;
    bool operator==(const BarRedraw&) const = default;
  };

  void ShowLogLine(std::string_view text, CodePage code_page, Colour colour) override;
  void NoteHiddenLogLine() override;
  void ShowProgress(ProgressBarId bar, const ProgressBarState& state) override;
  void ShowButtons(const ButtonsLook& look) override;
  MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption,
                                  CodePage code_page, MessageBoxButtons buttons) override;
  OfferAnswer ShowOffer(const ContentOffer& offer) override;
  KeyboardState ReadKeyboard() override { return keyboard; }
  void SaveWindowPlacement() override;
  void RestoreWindowPlacement() override;
  void ChooseStartupSkin(std::string_view skin_folder) override;
  std::string ForceConnectionHint() override { return force_connection_hint; }
  void ShowWindowText(WindowText which, std::string_view text, CodePage) override;
  bool CreateLanguageFont(const LanguageFont& font) override;
  void UseLanguageFont(const LanguageFontUse& use) override;
  void RunMainWindow(MainWindow& dialog) override;
  void EndMainWindow() override;

  // Settings for the next calls.
  KeyboardState keyboard;
  std::string force_connection_hint;  // empty, as the window has none
  MessageBoxAnswer box_answer = MessageBoxAnswer::kOk;
  OfferAnswer offer_answer;
  bool fonts_available = true;
  // What the main window's run does; by default it initialises and closes.
  std::function<void(MainWindow&)> run_main_window;

  // What was recorded. Read after the threads that write them have ended.
  std::vector<LogEntry> log;
  std::vector<Box> boxes;
  std::vector<BarRedraw> bar_redraws;
  std::vector<ContentOffer> offers;
  int hidden_lines = 0;  // debug lines written while hidden
  bool update_enabled = false;
  std::string cancel_caption;
  int window_runs = 0;
  int window_ends = 0;
  // "log", "box", "offer", "placement", "end" in the order they happened.
  std::vector<std::string> order;
  std::string title;
  std::string skin_folder;  // as the window's initialisation named it
  std::string update_caption;
  std::string game_version_label;
  std::string updater_version_label;
  std::vector<LanguageFont> fonts_requested;
  bool window_font_used = false;
  int log_character_set = 0;  // 0: never set

 private:
  std::mutex mutex_;
};

// A line of the log as shown: `text` with its "\r\n", in `colour` (debug
// lines show in yellow while Debug is on).
RecordingUserInterface::LogEntry Line(const std::string& text, Colour colour);

}  // namespace ravelin::test_support
