/*
 * Stands in for the window by copying what it is handed into public fields and returning answers
 * the test has set beforehand. Most methods hold one mutex while they record, so calls from
 * several threads do not mix. Some events also add a word to a shared list, which lets a test
 * check their order across kinds. RunMainWindow drives the dialog itself, without the mutex.
 */
#include "tests/support/recording_ui.h"

#include "core/main_window.h"

namespace ravelin::test_support {

// The view is copied, since its text may not outlive the call; the code page is not recorded.
void RecordingUserInterface::ShowLogLine(std::string_view text, CodePage, Colour colour) {
  std::lock_guard lock(mutex_);
  log.push_back({std::string(text), colour});
  order.push_back("log");
}

void RecordingUserInterface::NoteHiddenLogLine() {
  std::lock_guard lock(mutex_);
  ++hidden_lines;
}

// Redraws are kept one by one, repeats included, but leave no mark in `order`.
void RecordingUserInterface::ShowProgress(ProgressBarId bar, const ProgressBarState& state) {
  std::lock_guard lock(mutex_);
  bar_redraws.push_back({bar, state});
}

// Only the latest look is kept; earlier ones are overwritten.
void RecordingUserInterface::ShowButtons(const ButtonsLook& look) {
  std::lock_guard lock(mutex_);
  update_enabled = look.update_enabled;
  cancel_caption = look.cancel_caption;
}

void RecordingUserInterface::SaveWindowPlacement() {
  std::lock_guard lock(mutex_);
  order.push_back("placement");
}

void RecordingUserInterface::RestoreWindowPlacement() {
  std::lock_guard lock(mutex_);
  order.push_back("restore placement");
}

void RecordingUserInterface::ChooseStartupSkin(std::string_view folder) {
  std::lock_guard lock(mutex_);
  skin_folder = folder;
  order.push_back("skin");
}

// Returns at once with the preset answer, so nothing blocks as a real box would.
MessageBoxAnswer RecordingUserInterface::ShowMessageBox(std::string_view text,
                                                        std::string_view caption, CodePage,
                                                        MessageBoxButtons buttons) {
  std::lock_guard lock(mutex_);
  boxes.push_back({std::string(text), std::string(caption), buttons});
  order.push_back("box");
  return box_answer;
}

OfferAnswer RecordingUserInterface::ShowOffer(const ContentOffer& offer) {
  std::lock_guard lock(mutex_);
  offers.push_back(offer);
  order.push_back("offer");
  return offer_answer;
}

void RecordingUserInterface::RunMainWindow(MainWindow& dialog) {
  // The mutex is not taken here: the dialog may call back into methods that lock it, and locking a
  // std::mutex twice on one thread is not allowed.
  ++window_runs;
  if (run_main_window) {
    run_main_window(dialog);
    return;
  }
  // As a user would: let an update run that the window started end, then
  // close the window.
  dialog.OnInitDialog();
  if (dialog.update_started()) dialog.WaitForUpdateRun(std::chrono::seconds(30));
  dialog.OnClose();
}

void RecordingUserInterface::EndMainWindow() {
  std::lock_guard lock(mutex_);
  ++window_ends;
  order.push_back("end");
}

void RecordingUserInterface::ShowWindowText(WindowText which, std::string_view text, CodePage) {
  std::lock_guard lock(mutex_);
  switch (which) {
    case WindowText::kTitle:
      title = text;
      break;
    case WindowText::kUpdateCaption:
      update_caption = text;
      break;
    case WindowText::kGameVersionLabel:
      game_version_label = text;
      break;
    case WindowText::kUpdaterVersionLabel:
      updater_version_label = text;
      break;
  }
}

// The request is recorded even when `fonts_available` is false, so a test can play a missing font
// and still see what was asked for.
bool RecordingUserInterface::CreateLanguageFont(const LanguageFont& font) {
  std::lock_guard lock(mutex_);
  fonts_requested.push_back(font);
  return fonts_available;
}

void RecordingUserInterface::UseLanguageFont(const LanguageFontUse& use) {
  std::lock_guard lock(mutex_);
  // Both values persist: a later use without a window font or character set does not clear what an
  // earlier one recorded.
  if (use.window_takes_font) window_font_used = true;
  if (use.log_character_set) log_character_set = *use.log_character_set;
}

// Lets a test write the bare text: "Done" gives an entry with "Done\r\n".
RecordingUserInterface::LogEntry Line(const std::string& text, Colour colour) {
  return {text + "\r\n", colour};
}

}  // namespace ravelin::test_support
