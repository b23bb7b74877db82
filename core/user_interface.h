#pragma once

#include <cstdint>
#include <optional>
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

// The texts of the main window that the logic sets, apart from the log.
enum class WindowText {
  kTitle,                // the window's title
  kUpdateCaption,        // the caption of the Update button
  kGameVersionLabel,     // the label of the installed game's version
  kUpdaterVersionLabel,  // the label of the updater's name and version
};

// What the two buttons show: whether Update can be pressed (it then takes
// the keyboard focus), and the caption of the Cancel button ("Cancel" while
// an update runs, "Close" otherwise), in `code_page`.
struct ButtonsLook {
  bool update_enabled = false;
  std::string cancel_caption;
  CodePage code_page = CodePage::kWestern;
  bool operator==(const ButtonsLook&) const = default;
};

enum class MessageBoxButtons { kOk, kOkCancel };
enum class MessageBoxAnswer { kOk, kCancel };

// One package of optional content offered to the player, every text in
// `code_page`: the box's caption, the description, the text of the
// never-notify box, the captions of the three buttons, the package's web
// page and the texts of its size and download time.
struct ContentOffer {
  std::string caption;
  std::string description;
  std::string never_notify_text;
  std::string get_it_now_text;
  std::string web_page_text;
  std::string url;
  std::string no_thanks_text;
  std::string size_text;
  std::string time_text;
  CodePage code_page = CodePage::kWestern;
  bool operator==(const ContentOffer&) const = default;
};

enum class OfferChoice {
  kGetItNow,     // the default button, or Enter
  kNoThanks,     // also Escape and the close box
  kGoToWebPage,  // the logic opens the page; the offer counts as declined
};

struct OfferAnswer {
  OfferChoice choice = OfferChoice::kNoThanks;
  bool never_notify = false;  // the box was ticked when the offer closed
  bool operator==(const OfferAnswer&) const = default;
};

// A font the window needs for an East Asian language.
struct LanguageFont {
  int character_set = 0;  // 129 Hangul, 136 Big5, 128 Shift-JIS
  std::string face;       // empty: any face of the character set
  bool operator==(const LanguageFont&) const = default;
};

// How the game's language is shown once its font is decided: the character
// set of the log's text format (238, 136 or 128), and whether the window and
// its two buttons take the font made last.
struct LanguageFontUse {
  std::optional<int> log_character_set;
  bool window_takes_font = false;
  bool operator==(const LanguageFontUse&) const = default;
};

// What the keyboard tells the updater when an update run starts.
struct KeyboardState {
  bool shift_held = false;  // "force a connection"
  bool ctrl_held = false;   // "turn on Debug"
};

// The port through which the updater's logic shows itself and asks the
// player: one call per event it has to tell (a log line, progress, the
// buttons, the window's texts, the language's font, the window's placement)
// or question it has to ask (a message box, an offer, the keyboard). How a
// front end shows each (a log view's scrolling, a bar's drawing) is its own
// business. One implementation per front end (the window, the console), and
// recording fakes in tests.
//
// Every method may be called from the main thread and from the update worker;
// an implementation carries each call out on the thread that owns its display
// and returns when it is done, so that calls from one thread take effect in
// the order they are made. Texts are bytes in the code page passed with them.
class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // One line of the log: `text` ends in "\r\n" and may hold more line ends
  // (an empty line after it, say); it goes at the end of the log in `colour`.
  virtual void ShowLogLine(std::string_view text, CodePage code_page, Colour colour) = 0;
  // A debug line was written while debug lines are hidden: nothing is shown,
  // but a log view that keeps its scroll thumb in step with the log puts the
  // thumb back on the first visible line, as it does after a shown line.
  virtual void NoteHiddenLogLine() {}

  // The new values of a progress bar. Comes in runs of many calls (one per
  // block of a download); a front end may show only the latest values it has
  // time for, as long as the last ones of a run are shown.
  virtual void ShowProgress(ProgressBarId bar, const ProgressBarState& state) = 0;

  // The buttons' new look.
  virtual void ShowButtons(const ButtonsLook& look) = 0;
  // An update run has started: the log takes the keyboard focus.
  virtual void ShowUpdateRunStarted() {}

  // The window's title, the Update button's caption or one of the two version
  // labels has a new text. A front end without them ignores them.
  virtual void ShowWindowText(WindowText, std::string_view, CodePage) {}

  // A modal message box on the main window; returns the button chosen.
  virtual MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption,
                                          CodePage code_page, MessageBoxButtons buttons) = 0;

  // One package of optional content, offered in a modal box; returns the
  // player's choice and whether the never-notify box was ticked. A front end
  // that cannot ask answers "No Thanks" with the box clear.
  virtual OfferAnswer ShowOffer(const ContentOffer&) { return {}; }

  virtual KeyboardState ReadKeyboard() = 0;

  // The log tells the user to hold SHIFT while pressing Update to force a
  // connection. A front end where that is done otherwise gives a line of
  // its own saying how, in plain ASCII, which the log shows right after;
  // empty (the window's answer) when there is nothing to add.
  virtual std::string ForceConnectionHint() { return ""; }

  // The game's language asks for a font: true when it could be made. A
  // front end that shows every language without one says true.
  virtual bool CreateLanguageFont(const LanguageFont&) { return true; }
  // How the language is shown from now on (called once the font is decided,
  // only when there is something to use).
  virtual void UseLanguageFont(const LanguageFontUse&) {}

  // The window keeps its placement in the settings, for its next start; the
  // updater asks for it before its process is replaced. A front end without
  // a window ignores it.
  virtual void SaveWindowPlacement() {}
  // The window's initialisation has come to its placement: a window puts
  // itself where its settings saved it last (when it fits the screen) and
  // tells the values it read in debug lines. Ignored without a window.
  virtual void RestoreWindowPlacement() {}
  // Then to its picture: a window shows the skin its settings choose among
  // the bitmaps of `skin_folder` (a folder text ending in a backslash), or
  // its built-in picture. Ignored without a window.
  virtual void ChooseStartupSkin(std::string_view /*skin_folder*/) {}

  // Runs the main window modally: initialises `window`, hands it the user's
  // commands and returns once the window has been closed.
  virtual void RunMainWindow(MainWindow& window) = 0;
  // The main window closes: its modal run ends. Called from its handlers.
  virtual void EndMainWindow() = 0;
};

}  // namespace ravelin
