#pragma once

#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "ui/rules/log_scroll.h"
#include "ui/rules/skins.h"
#include "ui/rules/window_settings.h"
#include "ui/window/link_label.h"
#include "ui/window/scroll_thumb.h"
#include "ui/window/window_view.h"

namespace ravelin {

class BarMeter;
class BitmapButton;
class HoverButton;
class LogView;

// The updater's main window: a frameless 618 x 447 picture with the log,
// its scroll column, the two bars, the version labels, Update and Cancel,
// minimise and close, and the two logos that lead to the game's web pages.
// It is dragged by its top 30 pixels; Escape and the close box are Cancel,
// Enter does nothing. It shows what the front end tells it (WindowView) and
// hands the player's commands to the logic attached to it. Lives on the GUI
// thread; `context` and `settings` outlive it.
class UpdaterWindow : public QWidget, public WindowView, public SkinDisplay, private ThumbLog {
  Q_OBJECT

 public:
  UpdaterWindow(AppContext& context, WindowSettings& settings,
                std::function<void(const std::string&)> open_address);
  ~UpdaterWindow() override;

  // WindowView
  void AttachLogic(MainWindow* logic) override;
  void FinishInitialisation() override;
  void ShowWindow() override;
  void HideWindow() override;
  QWidget* widget() override { return this; }
  void AppendLogLine(const QString& text, Colour colour) override;
  // The lines in one edit of the log, then each bar's last values.
  void ShowLinesAndBars(const std::vector<LineOrBar>& shown) override;
  void NoteHiddenLogLine() override;
  void SetProgress(ProgressBarId bar, const ProgressBarState& state) override;
  void SetButtons(bool update_enabled, const QString& cancel_caption) override;
  void SetWindowText(WindowText which, const QString& text) override;
  void FocusLog() override;
  bool CreateLanguageFont(const LanguageFont& font) override;
  void UseLanguageFont(const LanguageFontUse& use) override;
  void SaveWindowPlacement() override;
  void RestoreWindowPlacement() override;
  void ChooseStartupSkin(const std::string& skin_folder) override;
  KeyboardState KeyboardAtUpdate() override;

  // SkinDisplay: the window's background picture, a file named by a
  // Windows-style path text (relative to the current folder, or absolute).
  // The built-in picture is the caller's to hide or show.
  bool LoadBackground(const std::string& path) override;
  void DeleteBackground() override;
  void ShowBuiltInPicture(bool shown) override;
  void RepaintWindow() override { update(); }

  // The settings menu, asked for at `client_point` of the window: shown at
  // `global_point` over the picture above the log, and the player's choice
  // carried out.
  void ShowSettingsMenu(QPoint client_point, QPoint global_point);

  // The window's commands, as its buttons and keys give them.
  void ScrollLogUp();
  void ScrollLogDown();
  void OnLogWheel(int delta);

  // For the tests: the window's parts.
  const LogScroll& log_scroll() const { return log_scroll_; }
  LogView* log_view() const { return log_; }
  HoverButton* update_button() const { return update_; }
  HoverButton* cancel_button() const { return cancel_; }
  HoverButton* scroll_up_button() const { return scroll_up_; }
  HoverButton* scroll_down_button() const { return scroll_down_; }
  ScrollThumb* thumb() const { return thumb_; }
  BarMeter* bar(ProgressBarId which) const;
  LinkLabel* label(WindowText which) const;
  LinkLabel* maker_logo() const { return maker_logo_; }
  LinkLabel* publisher_logo() const { return publisher_logo_; }
  BitmapButton* minimise_button() const { return minimise_; }
  BitmapButton* close_button() const { return close_; }
  const std::vector<LinkLabel*>& dynamic_links() const { return dynamic_links_; }
  bool has_background() const { return !background_.isNull(); }
  bool built_in_picture_shown() const { return built_in_shown_; }
  const QFont& language_font() const { return language_font_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ThumbLog
  int32_t FirstVisibleLine() override;
  int32_t LineCount() override;
  void ScrollLines(int32_t lines) override;
  void ThumbMovedTo(int32_t position) override;

  void BuildControls();
  // The log shows the scroll state's first visible line, and the thumb its
  // range and position.
  void ShowLogScroll();
  void Cancel();
  // Builds the configurable links again from the configuration file when
  // that is asked for (and keeps them when the file names none).
  void CreateDynamicLinks();
  QString TableText(int id) const;

  AppContext& context_;
  WindowSettings& settings_;
  std::function<void(const std::string&)> open_address_;
  MainWindow* logic_ = nullptr;
  LogScroll log_scroll_;
  std::optional<KeyboardState> keyboard_at_update_;

  QPixmap background_;
  QPixmap built_in_picture_;
  bool built_in_shown_ = true;
  QFont language_font_;
  bool has_language_font_ = false;

  // Moving the window by hand where the platform cannot move it.
  bool moving_by_hand_ = false;
  QPoint move_offset_;
  bool links_refresh_queued_ = false;

  LogView* log_ = nullptr;
  LinkLabel* updater_label_ = nullptr;
  LinkLabel* game_label_ = nullptr;
  BarMeter* detail_bar_ = nullptr;
  BarMeter* main_bar_ = nullptr;
  HoverButton* update_ = nullptr;
  HoverButton* cancel_ = nullptr;
  BitmapButton* minimise_ = nullptr;
  BitmapButton* close_ = nullptr;
  HoverButton* scroll_up_ = nullptr;
  HoverButton* scroll_down_ = nullptr;
  ScrollThumb* thumb_ = nullptr;
  LinkLabel* maker_logo_ = nullptr;
  LinkLabel* publisher_logo_ = nullptr;
  std::vector<LinkLabel*> dynamic_links_;
};

}  // namespace ravelin
