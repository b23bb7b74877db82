#include "ui/console/console_ui.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "core/main_window.h"

namespace ravelin {
namespace {

// The escape that shows `colour`; none for white, the log's ordinary text,
// so that it reads on dark and light terminals alike.
std::string ColourEscape(Colour colour) {
  switch (colour) {
    case kWhite:
      return "";
    case kRed:
      return "\x1b[31m";
    case kGreen:
      return "\x1b[32m";
    case kYellow:
      return "\x1b[33m";
    // Red is the low byte and blue the third, so 0xFF0000 gives "38;2;0;0;255", blue. The longest
    // escape takes 19 characters and a terminator, which fits the buffer.
    default: {
      char escape[32];
      std::snprintf(escape, sizeof escape, "\x1b[38;2;%u;%u;%um", colour & 0xFF,
                    (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
      return escape;
    }
  }
}

// Terminal lines from a text whose line ends are CR LF, LF or CR.
std::string WithNewlines(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // The LF of a CR LF pair is skipped, so "a\r\n\r\n" gives "a\n\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// `text` (UTF-8, line ends already "\n") as the terminal may show it: a
// control character from a patch host (an escape sequence could retitle or
// clear the terminal) becomes a visible escape such as "\x1b"; line ends and
// tabs stay. The log file keeps the bytes.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// What the terminal shows of a text of the log or of a message box.
std::string ForTerminal(std::string_view text, CodePage code_page) {
  return Printable(WithNewlines(CodePageToUtf8(text, code_page)));
}

std::string Bar(const ProgressBarState& state, int width) {
  // Widened before the subtraction so that it cannot overflow; an empty or reversed range counts
  // as 0%.
  int64_t span = int64_t{state.upper} - state.lower;
  int64_t done = span > 0 ? (int64_t{state.position} - state.lower) * 100 / span : 0;
  // A position outside the range would make `filled` or `width - filled` negative, which
  // std::string would take as a huge length. Position 50 of 0 to 100 at width 30 fills 15.
  done = std::clamp<int64_t>(done, 0, 100);
  int filled = static_cast<int>(done * width / 100);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(done));
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + percent;
}

}  // namespace

ConsoleUserInterface::ConsoleUserInterface(Answers answers, Terminal terminal)
    : options_(answers), terminal_(terminal) {}

void ConsoleUserInterface::ShowLogLine(std::string_view text, CodePage code_page, Colour colour) {
  std::string lines = ForTerminal(text, code_page);
  MutexLock lock(mutex_);
  ClearProgressLine();
  std::string escape = terminal_.out_is_terminal ? ColourEscape(colour) : "";
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string_view line(lines.data() + start, end - start);
    if (escape.empty()) {
      terminal_.out << line;
    } else {
      terminal_.out << escape << line << "\x1b[0m";
    }
    if (end < lines.size()) terminal_.out << '\n';
    start = end + 1;
  }
  terminal_.out.flush();
  DrawProgressLine();
}

void ConsoleUserInterface::ShowProgress(ProgressBarId bar, const ProgressBarState& state) {
  MutexLock lock(mutex_);
  bars_[bar == ProgressBarId::kMain ? 0 : 1] = state;
  DrawProgressLine();
}

int ConsoleUserInterface::Ask(const std::string& prompt,
                              std::initializer_list<std::initializer_list<const char*>> replies) {
  for (;;) {
    {
      MutexLock lock(mutex_);
      terminal_.out << prompt << std::flush;
    }
    std::string reply;
    if (!std::getline(terminal_.in, reply)) return -1;
    if (replies.size() == 0) return 0;
    int index = 0;
    for (std::initializer_list<const char*> words : replies) {
      for (const char* word : words) {
        if (reply == word) return index;
      }
      ++index;
    }
  }
}

void ConsoleUserInterface::EndQuestion(const std::string& answer_line) {
  MutexLock lock(mutex_);
  terminal_.out << answer_line << std::flush;
  DrawProgressLine();
}

MessageBoxAnswer ConsoleUserInterface::ShowMessageBox(std::string_view text,
                                                      std::string_view caption, CodePage code_page,
                                                      MessageBoxButtons buttons) {
  MutexLock question(question_mutex_);
  {
    MutexLock lock(mutex_);
    ClearProgressLine();
    std::string title = ForTerminal(caption, code_page);
    if (!title.empty()) terminal_.out << "== " << title << " ==\n";
    terminal_.out << ForTerminal(text, code_page) << "\n";
  }

  MessageBoxAnswer answer = MessageBoxAnswer::kOk;
  std::string answer_line;
  if (terminal_.in_is_terminal) {
    if (buttons == MessageBoxButtons::kOk) {
      Ask("Press Enter to go on. ", {});
    } else {
      int reply =
          Ask("OK or Cancel? [o/c] ", {{"o", "O", "ok", "OK"}, {"c", "C", "cancel", "Cancel"}});
      answer = reply == 0 ? MessageBoxAnswer::kOk : MessageBoxAnswer::kCancel;
    }
  } else if (buttons == MessageBoxButtons::kOkCancel) {
    answer = options_.yes ? MessageBoxAnswer::kOk : MessageBoxAnswer::kCancel;
    answer_line = options_.yes ? "-> OK (--yes)\n" : "-> Cancel (no terminal; --yes answers OK)\n";
  }
  EndQuestion(answer_line);
  return answer;
}

OfferAnswer ConsoleUserInterface::ShowOffer(const ContentOffer& offer) {
  MutexLock question(question_mutex_);
  auto shown = [&](const std::string& text) { return ForTerminal(text, offer.code_page); };
  {
    MutexLock lock(mutex_);
    ClearProgressLine();
    std::ostream& out = terminal_.out;
    std::string caption = shown(offer.caption);
    if (!caption.empty()) out << "== " << caption << " ==\n";
    for (const std::string* text : {&offer.description, &offer.size_text, &offer.time_text}) {
      if (!text->empty()) out << shown(*text) << "\n";
    }
    if (!offer.url.empty()) out << shown(offer.web_page_text) << ": " << shown(offer.url) << "\n";
  }

  OfferAnswer answer;
  std::string answer_line;
  if (terminal_.in_is_terminal) {
    std::string prompt = "[g] " + shown(offer.get_it_now_text) + ", [w] " +
                         shown(offer.web_page_text) + ", [n] " + shown(offer.no_thanks_text) + " ";
    static constexpr OfferChoice kChoices[] = {OfferChoice::kGetItNow, OfferChoice::kGoToWebPage,
                                               OfferChoice::kNoThanks};
    int reply = Ask(prompt, {{"g", "G"}, {"w", "W"}, {"n", "N"}});
    answer.choice = reply < 0 ? OfferChoice::kNoThanks : kChoices[reply];
    if (reply >= 0 && answer.choice != OfferChoice::kGetItNow) {
      answer.never_notify =
          Ask(shown(offer.never_notify_text) + " [y/n] ", {{"y", "Y"}, {"n", "N", ""}}) == 0;
    }
  } else {
    answer.choice = options_.accept_content ? OfferChoice::kGetItNow : OfferChoice::kNoThanks;
    answer_line = "-> " +
                  (options_.accept_content
                       ? shown(offer.get_it_now_text) + " (--accept-content)"
                       : shown(offer.no_thanks_text) + " (no terminal; --accept-content answers " +
                             shown(offer.get_it_now_text) + ")") +
                  "\n";
  }
  EndQuestion(answer_line);
  return answer;
}

KeyboardState ConsoleUserInterface::ReadKeyboard() {
  return {.shift_held = options_.force_connection, .ctrl_held = options_.debug};
}

std::string ConsoleUserInterface::ForceConnectionHint() {
  return "In this console, --force-connection does the same.";
}

void ConsoleUserInterface::RunMainWindow(MainWindow& dialog) {
  dialog.OnInitDialog();
  // The console presses Update at once, unless the initialisation started
  // the run itself or left nothing to update.
  if (!window_ended_ && !dialog.update_started() && dialog.update_enabled()) dialog.OnUpdate();
  // Each interrupt is a press of Cancel: the first asks the update run to
  // stop, the next closes even while the worker still runs.
  int cancels_handled = 0;
  while (!window_ended_) {
    bool run_ended = dialog.WaitForUpdateRun(std::chrono::milliseconds(100));
    for (int requested = cancel_requests_; cancels_handled < requested; ++cancels_handled) {
      if (!window_ended_) dialog.OnCancel();
    }
    if (run_ended) break;
  }
  // With the run over the console's work is done: it closes the window, as
  // a player closes it, whatever the buttons show (a run that never got its
  // worker leaves them busy).
  if (!window_ended_) dialog.OnClose();
  MutexLock lock(mutex_);
  ClearProgressLine();
}

// The increment is lock-free, as a signal handler needs; taking `mutex_` here could deadlock with
// the thread it interrupted.
void ConsoleUserInterface::RequestCancel() { ++cancel_requests_; }

void ConsoleUserInterface::EndMainWindow() { window_ended_ = true; }

void ConsoleUserInterface::ClearProgressLine() {
  if (progress_line_.empty()) return;
  terminal_.err << "\r\x1b[K" << std::flush;
  // Forgotten so that DrawProgressLine does not skip the same text as already shown.
  progress_line_.clear();
}

void ConsoleUserInterface::DrawProgressLine() {
  if (!terminal_.err_is_terminal) return;
  const ProgressBarState& main = bars_[0];
  const ProgressBarState& detail = bars_[1];
  if (main.upper == main.lower && detail.upper == detail.lower) return;
  std::string line = Bar(main, 30) + "  " + Bar(detail, 20);
  if (line == progress_line_) return;
  terminal_.err << "\r" << line << "\x1b[K" << std::flush;
  progress_line_ = line;
}

}  // namespace ravelin
