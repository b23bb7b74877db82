#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace ravelin {

class MainWindow;

// A colour reference laid out as 0x00BBGGRR.
using Colour = uint32_t;
inline constexpr Colour kWhite = 0xFFFFFF;
inline constexpr Colour kRed = 255;
inline constexpr Colour kGreen = 65280;
inline constexpr Colour kYellow = 65535;

enum class ProgressBarId {
  kMain,    // the lower bar: download percentage, then patched files
  kDetail,  // the upper bar: progress within the file being patched
};

struct ProgressBarState {
  int32_t lower = 0;
  int32_t upper = 0;
  int32_t position = 0;
  int32_t step = 0;

  bool operator==(const ProgressBarState&) const = default;
};

enum class MessageBoxButtons { kOk, kOkCancel };
enum class MessageBoxAnswer { kOk, kCancel };

// A font the window needs for an East Asian language.
struct LanguageFont {
  int character_set = 0;  // 129 Hangul, 136 Big5, 128 Shift-JIS
  std::string face;       // empty: any face of the character set
  bool operator==(const LanguageFont&) const = default;
};

// What the keyboard tells the updater when an update run starts.
struct KeyboardState {
  bool shift_held = false;  // "force a connection"
  bool ctrl_held = false;   // "turn on Debug"
};

// The port through which the updater's logic shows itself: the main window's
// log, bars, buttons and boxes. One implementation per front end (the window,
// the console), and recording fakes in tests.
//
// Every method may be called from the main thread and from the update worker;
// an implementation carries each call out on the thread that owns its display
// and returns when it is done, so that calls from one thread take effect in
// the order they are made. Texts are bytes in the code page passed with them.
class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // The log control. `text` is one or more lines, each ending in "\r\n";
  // it is appended at the end of the log in `colour`.
  virtual void AppendLogText(std::string_view text, CodePage code_page, Colour colour) = 0;
  virtual int32_t LogLineCount() = 0;
  virtual int32_t FirstVisibleLogLine() = 0;
  // Scrolls by `lines` (negative: up); the control clamps at its top.
  virtual void ScrollLog(int32_t lines) = 0;
  // The log's scroll thumb shows how far the text reaches.
  virtual void RepaintScrollThumb(int32_t line_count, int32_t centre_line) = 0;

  virtual void RedrawProgressBar(ProgressBarId bar, const ProgressBarState& state) = 0;

  // The Update button and the caption of the Cancel button.
  virtual void SetUpdateButton(bool enabled, bool take_focus) = 0;
  virtual void SetCancelCaption(std::string_view caption, CodePage code_page) = 0;
  virtual void FocusLog() = 0;

  // A modal message box on the main window; returns the button chosen.
  virtual MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption,
                                          CodePage code_page, MessageBoxButtons buttons) = 0;

  virtual KeyboardState ReadKeyboard() = 0;

  // The log tells the user to hold SHIFT while pressing Update to force a
  // connection. A front end where that is done otherwise gives a line of
  // its own saying how, in plain ASCII, which the log shows right after;
  // empty (the window's answer) when there is nothing to add.
  virtual std::string ForceConnectionHint() { return ""; }

  // The window's title, the caption of the Update button, and the two
  // version labels: the installed game's and the updater's own. A front end
  // without them ignores them.
  virtual void SetWindowTitle(std::string_view, CodePage) {}
  virtual void SetUpdateCaption(std::string_view, CodePage) {}
  virtual void SetGameVersionLabel(std::string_view, CodePage) {}
  virtual void SetUpdaterVersionLabel(std::string_view, CodePage) {}

  // The window keeps its placement in the settings, for its next start; the
  // updater asks for it before its process is replaced. A front end without
  // a window ignores it.
  virtual void SaveWindowPlacement() {}

  // The game's language asks for a font: true when it could be made. A
  // front end that shows every language without one says true.
  virtual bool CreateLanguageFont(const LanguageFont&) { return true; }
  // The window and its two buttons take the font made last.
  virtual void UseLanguageFont() {}
  // The character set of the log's text format (238, 136 or 128).
  virtual void SetLogCharacterSet(int) {}

  // Runs the main window modally: initialises `window`, hands it the user's
  // commands and returns once the window has been closed.
  virtual void RunMainWindow(MainWindow& window) = 0;
  // Ends the modal run of the main window; callable from its handlers.
  virtual void EndMainWindow() = 0;
};

}  // namespace ravelin
