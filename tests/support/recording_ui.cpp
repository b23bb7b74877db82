#include "tests/support/recording_ui.h"

#include "core/main_window.h"

namespace ravelin::test_support {

void RecordingUserInterface::AppendLogText(std::string_view text, CodePage, Colour colour) {
  std::lock_guard lock(mutex_);
  log.push_back({std::string(text), colour});
  order.push_back("log");
  view_.Append(text);
}

int32_t RecordingUserInterface::LogLineCount() {
  std::lock_guard lock(mutex_);
  return view_.line_count();
}

int32_t RecordingUserInterface::FirstVisibleLogLine() {
  std::lock_guard lock(mutex_);
  return view_.first_visible_line();
}

void RecordingUserInterface::ScrollLog(int32_t lines) {
  std::lock_guard lock(mutex_);
  view_.Scroll(lines);
}

void RecordingUserInterface::RepaintScrollThumb(int32_t, int32_t) {
  std::lock_guard lock(mutex_);
  ++thumb_repaints;
}

void RecordingUserInterface::RedrawProgressBar(ProgressBarId bar, const ProgressBarState& state) {
  std::lock_guard lock(mutex_);
  bar_redraws.push_back({bar, state});
}

void RecordingUserInterface::SetUpdateButton(bool enabled, bool) {
  std::lock_guard lock(mutex_);
  update_enabled = enabled;
}

void RecordingUserInterface::SetCancelCaption(std::string_view caption, CodePage) {
  std::lock_guard lock(mutex_);
  cancel_caption = caption;
}

void RecordingUserInterface::SaveWindowPlacement() {
  std::lock_guard lock(mutex_);
  order.push_back("placement");
}

MessageBoxAnswer RecordingUserInterface::ShowMessageBox(std::string_view text,
                                                        std::string_view caption, CodePage,
                                                        MessageBoxButtons buttons) {
  std::lock_guard lock(mutex_);
  boxes.push_back({std::string(text), std::string(caption), buttons});
  order.push_back("box");
  return box_answer;
}

void RecordingUserInterface::RunMainWindow(MainWindow& dialog) {
  ++window_runs;
  if (run_main_window) {
    run_main_window(dialog);
    return;
  }
  // As a user would: let an update run that the window started end, then
  // close.
  dialog.OnInitDialog();
  if (dialog.update_started()) dialog.WaitForUpdateRun(std::chrono::seconds(30));
  for (int press = 0; press < 2 && !dialog.closing(); ++press) dialog.OnCancel();
}

void RecordingUserInterface::EndMainWindow() {
  std::lock_guard lock(mutex_);
  ++window_ends;
  order.push_back("end");
}

void RecordingUserInterface::SetWindowTitle(std::string_view text, CodePage) {
  std::lock_guard lock(mutex_);
  title = text;
}

void RecordingUserInterface::SetUpdateCaption(std::string_view text, CodePage) {
  std::lock_guard lock(mutex_);
  update_caption = text;
}

void RecordingUserInterface::SetGameVersionLabel(std::string_view text, CodePage) {
  std::lock_guard lock(mutex_);
  game_version_label = text;
}

void RecordingUserInterface::SetUpdaterVersionLabel(std::string_view text, CodePage) {
  std::lock_guard lock(mutex_);
  updater_version_label = text;
}

bool RecordingUserInterface::CreateLanguageFont(const LanguageFont& font) {
  std::lock_guard lock(mutex_);
  fonts_requested.push_back(font);
  return fonts_available;
}

void RecordingUserInterface::UseLanguageFont() {
  std::lock_guard lock(mutex_);
  window_font_used = true;
}

void RecordingUserInterface::SetLogCharacterSet(int character_set) {
  std::lock_guard lock(mutex_);
  log_character_set = character_set;
}

RecordingUserInterface::LogEntry Line(const std::string& text, Colour colour) {
  return {text + "\r\n", colour};
}

}  // namespace ravelin::test_support
