/*
 * Builds the frameless main window and carries orders between its controls and the logic given to
 * AttachLogic. Update, Cancel, Escape and closing end in calls on that logic, which decides what
 * happens. Where the log stands is kept in log_scroll_: new lines, the scroll buttons and the
 * wheel change it and then call ShowLogScroll, while a thumb drag arrives through the ThumbLog
 * methods. Skins reach the window through LoadBackground and ShowBuiltInPicture, and paintEvent
 * layers them. An event filter on the application catches up with a log moved by hand and rebuilds
 * the links when asked.
 */
#include "ui/window/updater_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "core/message_catalogue.h"
#include "platform/code_page.h"
#include "platform/paths.h"
#include "ui/rules/settings_menu.h"
#include "ui/rules/updater_config.h"
#include "ui/rules/web_address.h"
#include "ui/rules/window_layout.h"
#include "ui/rules/window_placement.h"
#include "ui/window/bar_meter.h"
#include "ui/window/bitmap_button.h"
#include "ui/window/hover_button.h"
#include "ui/window/log_view.h"
#include "ui/window/qt_colour.h"

// The window's pictures, compiled into the program under :/ravelin/.
static void RegisterArtwork() { Q_INIT_RESOURCE(artwork); }

namespace ravelin {

namespace {

constexpr int kCopyAllMessage = 2123;

QRect LayoutRect(int id) { return ToQRect(LayoutOf(id).rect); }

// The window's font, as the dialog's 8-point sans serif shows on a screen of
// 96 dots an inch: a narrow sans serif, so that the labels' texts fit their
// places as they were made for.
QFont WindowFont() {
  // Eight points at 96 dots an inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11. A size in
  // pixels does not change with the density the screen reports.
  QFont font;
  font.setFamilies({"Nimbus Sans", "Liberation Sans", "Arial", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

// The faces of the East Asian character sets, from Noto's CJK fonts.
const char* CjkFamily(int character_set) {
  // A null result marks a set that is not handled as East Asian: CreateLanguageFont then skips its
  // check of the font found, and UseLanguageFont leaves the log's font as it is.
  switch (character_set) {
    case 128:
      return "Noto Sans CJK JP";
    case 129:
      return "Noto Sans CJK KR";
    case 136:
      return "Noto Sans CJK TC";
    default:
      return nullptr;
  }
}

}  // namespace

UpdaterWindow::UpdaterWindow(AppContext& context, WindowSettings& settings,
                             std::function<void(const std::string&)> open_address)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      context_(context),
      settings_(settings),
      open_address_(std::move(open_address)) {
  // The resources have to be registered before the first ":/ravelin/" path is read. The call goes
  // through a function outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
  RegisterArtwork();
  built_in_picture_ = QPixmap(":/ravelin/background.bmp");
  setFixedSize(kWindowWidth, kWindowHeight);
  setFont(WindowFont());
  QIcon icon(":/ravelin/icon.png");
  icon.addFile(":/ravelin/icon_32.png");
  setWindowIcon(icon);
  setAccessibleName("Ravelin");
  setAttribute(Qt::WA_OpaquePaintEvent);
  BuildControls();

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &UpdaterWindow::Cancel);
  // Comes last, because eventFilter uses log_ and thumb_, which BuildControls sets.
  qApp->installEventFilter(this);
}

// The child widgets are deleted by the base class after this class's members are gone, and events
// of that time must not come into eventFilter any more.
UpdaterWindow::~UpdaterWindow() { qApp->removeEventFilter(this); }

void UpdaterWindow::BuildControls() {
  log_ = new LogView(this);
  log_->setGeometry(LayoutRect(kLogId));
  log_->setAccessibleName("Log");
  log_->SetCopyAllText([this] { return TableText(kCopyAllMessage); });
  log_->on_wheel = [this](int delta) { OnLogWheel(delta); };
  log_->on_moved = [this](int32_t first_line) { log_scroll_.ViewMovedTo(first_line); };

  auto make_label = [this](int id, const char* name) {
    auto* label = new LinkLabel(open_address_, this);
    label->setGeometry(LayoutRect(id));
    label->SetBackColour(kTransparentBackground);
    label->SetTextColour(kLabelTextColour);
    label->setAccessibleName(name);
    return label;
  };
  updater_label_ = make_label(kUpdaterVersionLabelId, "Updater version");
  game_label_ = make_label(kGameVersionLabelId, "Game version");

  detail_bar_ = new BarMeter(kBarColour, kBarBackgroundColour, kBarFrameColour, this);
  detail_bar_->setGeometry(LayoutRect(kDetailBarId));
  detail_bar_->setAccessibleName("File progress");
  main_bar_ = new BarMeter(kBarColour, kBarBackgroundColour, kBarFrameColour, this);
  main_bar_->setGeometry(LayoutRect(kMainBarId));
  main_bar_->setAccessibleName("Update progress");

  auto make_button = [this](int id, const HoverButtonConfig& config, int32_t fallback_style,
                            const char* strip, const char* name) {
    QRect place = LayoutRect(id);
    auto* button = new HoverButton(config, place.size(), fallback_style, this);
    button->move(place.topLeft());
    // The result can be ignored, since a button without its strip draws itself from colours and
    // the fallback style.
    button->LoadStrip(strip);
    button->setAccessibleName(name);
    return button;
  };
  update_ = make_button(kUpdateButtonId, PushButtonConfig(), kPlainStyle,
                        ":/ravelin/update_button.bmp", "Update");
  cancel_ = make_button(kCancelButtonId, PushButtonConfig(), kPlainStyle,
                        ":/ravelin/update_button.bmp", "Cancel");
  // The modifier keys are read before the logic runs, so KeyboardAtUpdate can later say what was
  // held at the click even if the player has let go since.
  connect(update_, &QAbstractButton::clicked, this, [this] {
    Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
    keyboard_at_update_ =
        KeyboardState{keys.testFlag(Qt::ShiftModifier), keys.testFlag(Qt::ControlModifier)};
    if (logic_) logic_->OnUpdate();
  });
  connect(cancel_, &QAbstractButton::clicked, this, &UpdaterWindow::Cancel);

  QRect minimise_place = LayoutRect(kMinimiseButtonId);
  minimise_ = new BitmapButton(":/ravelin/minimise_up.bmp", ":/ravelin/minimise_down.bmp", '_',
                               minimise_place.size(), this);
  minimise_->move(minimise_place.topLeft());
  minimise_->setAccessibleName("Minimise");
  connect(minimise_, &QAbstractButton::clicked, this, &QWidget::showMinimized);
  QRect close_place = LayoutRect(kCloseButtonId);
  close_ = new BitmapButton(":/ravelin/close_up.bmp", ":/ravelin/close_down.bmp", 'x',
                            close_place.size(), this);
  close_->move(close_place.topLeft());
  close_->setAccessibleName("Close");
  connect(close_, &QAbstractButton::clicked, this, &UpdaterWindow::Cancel);

  scroll_up_ = make_button(kScrollUpButtonId, ScrollButtonConfig(), kUpTriangleStyle,
                           ":/ravelin/scroll_up.bmp", "Scroll the log up");
  scroll_down_ = make_button(kScrollDownButtonId, ScrollButtonConfig(), kDownTriangleStyle,
                             ":/ravelin/scroll_down.bmp", "Scroll the log down");
  // A held button sends its command for each repeat and once more on release, so both signals run
  // the same method. Without focus of their own, the buttons leave the keyboard where it was, for
  // instance in the log.
  for (HoverButton* button : {scroll_up_, scroll_down_}) {
    button->setFocusPolicy(Qt::NoFocus);
    void (UpdaterWindow::*command)() =
        button == scroll_up_ ? &UpdaterWindow::ScrollLogUp : &UpdaterWindow::ScrollLogDown;
    connect(button, &QAbstractButton::clicked, this, command);
    connect(button, &HoverButton::repeated, this, command);
  }

  thumb_ = new ScrollThumb(LogScroll::LogVisibleLines, true, kThumbColours, *this, this);
  thumb_->setGeometry(LayoutRect(kScrollThumbId));
  thumb_->LoadStrip(":/ravelin/thumb.bmp");
  thumb_->setAccessibleName("Log position");

  auto make_logo = [this](const Rect& place, const std::string& url, const char* name) {
    auto* logo = new LinkLabel(open_address_, this);
    logo->setGeometry(ToQRect(place));
    logo->SetBackColour(kTransparentBackground);
    logo->SetTextColour(kLabelTextColour);
    logo->SetURL(url);
    logo->setAccessibleName(name);
    return logo;
  };
  maker_logo_ = make_logo(MakerLogoHotSpot(), MakerGamePageAddress(), "The game's web page");
  publisher_logo_ =
      make_logo(PublisherLogoHotSpot(), PublisherPageAddress(), "The publisher's web page");

  for (QWidget* passive :
       std::initializer_list<QWidget*>{updater_label_, game_label_, detail_bar_, main_bar_, thumb_,
                                       maker_logo_, publisher_logo_}) {
    passive->setFocusPolicy(Qt::NoFocus);
  }
  update_->setFocusPolicy(Qt::StrongFocus);
  cancel_->setFocusPolicy(Qt::StrongFocus);
  log_->setFocusPolicy(Qt::StrongFocus);
  setTabOrder(update_, cancel_);
  setTabOrder(cancel_, log_);
}

// The table's bytes are converted by the display code page, which is read anew at each call, so a
// text fetched after the page changes goes through the new one.
QString UpdaterWindow::TableText(int id) const {
  return QString::fromStdString(
      CodePageToUtf8(LoadTableMessage(context_, id), context_.display_code_page.load()));
}

void UpdaterWindow::AttachLogic(MainWindow* logic) { logic_ = logic; }

void UpdaterWindow::FinishInitialisation() {
  log_scroll_.WindowInitialised();
  ShowLogScroll();
  CreateDynamicLinks();
}

void UpdaterWindow::ShowWindow() {
  show();
  raise();
  activateWindow();
}

void UpdaterWindow::HideWindow() { hide(); }

// The text goes in first, because a long line may wrap to several rows and LineShown needs the
// count that includes them.
void UpdaterWindow::AppendLogLine(const QString& text, Colour colour) {
  log_->AppendText(text, colour);
  log_scroll_.LineShown(log_->VisibleLineCount());
  ShowLogScroll();
}

// Takes a batch in one go. Lines are gathered and appended together, and of each bar's states the
// last alone is used: three states of the main bar among two lines lead to one SetProgress. Lines
// and bars live in different controls, so losing their order relative to each other does not show.
// The pointers in `last` point into `shown`, so they hold for this call.
void UpdaterWindow::ShowLinesAndBars(const std::vector<LineOrBar>& shown) {
  std::vector<LogView::Piece> pieces;
  const ProgressBarState* last[2] = {nullptr, nullptr};
  for (const LineOrBar& one : shown) {
    if (one.is_bar) {
      last[static_cast<int>(one.bar)] = &one.state;
    } else {
      pieces.push_back({one.text, one.colour});
    }
  }
  if (!pieces.empty()) {
    log_->AppendTexts(pieces);
    // Each line's LineShown leaves the scroll state that the last one alone
    // gives: the log follows its end.
    log_scroll_.LineShown(log_->VisibleLineCount());
    ShowLogScroll();
  }
  for (int which = 0; which < 2; ++which) {
    if (last[which]) SetProgress(static_cast<ProgressBarId>(which), *last[which]);
  }
}

void UpdaterWindow::NoteHiddenLogLine() {
  log_scroll_.HiddenLineWritten();
  ShowLogScroll();
}

// Has to follow a change of log_scroll_ that the log and the thumb should show; both are set from
// the same state, so they agree.
void UpdaterWindow::ShowLogScroll() {
  log_->ShowFromLine(log_scroll_.first_visible_line());
  thumb_->SetState(log_scroll_.LogLineCount, log_scroll_.ThumbCentreLine);
}

BarMeter* UpdaterWindow::bar(ProgressBarId which) const {
  return which == ProgressBarId::kMain ? main_bar_ : detail_bar_;
}

LinkLabel* UpdaterWindow::label(WindowText which) const {
  return which == WindowText::kGameVersionLabel ? game_label_ : updater_label_;
}

void UpdaterWindow::SetProgress(ProgressBarId which, const ProgressBarState& state) {
  bar(which)->SetState(state);
}

void UpdaterWindow::SetButtons(bool update_enabled, const QString& cancel_caption) {
  update_->setEnabled(update_enabled);
  // Comes after setEnabled, as a disabled widget cannot take the focus.
  if (update_enabled) update_->setFocus();
  cancel_->setText(cancel_caption);
  cancel_->setAccessibleName(cancel_caption);
}

void UpdaterWindow::SetWindowText(WindowText which, const QString& text) {
  switch (which) {
    case WindowText::kTitle:
      setWindowTitle(text);
      break;
    case WindowText::kUpdateCaption:
      update_->setText(text);
      update_->setAccessibleName(text);
      break;
    case WindowText::kGameVersionLabel:
    case WindowText::kUpdaterVersionLabel:
      label(which)->SetText(text);
      break;
  }
}

void UpdaterWindow::FocusLog() { log_->setFocus(); }

// Qt replaces a missing font by another without saying so, so the family that QFontInfo reports is
// compared with what was wanted. With an empty face and set 128, "Noto Sans CJK JP" is asked for;
// if "DejaVu Sans" comes back, the result is false and the former language font stays. For sets
// without a family in CjkFamily there is no such check and the result is true.
bool UpdaterWindow::CreateLanguageFont(const LanguageFont& font) {
  const char* family = CjkFamily(font.character_set);
  QFont made = WindowFont();
  if (family) {
    made.setFamilies(
        {font.face.empty() ? QString(family) : QString::fromStdString(font.face), QString(family)});
  } else if (!font.face.empty()) {
    made.setFamily(QString::fromStdString(font.face));
  }
  QString resolved = QFontInfo(made).family();
  bool made_it = family ? resolved.contains("CJK", Qt::CaseInsensitive) ||
                              resolved == QString::fromStdString(font.face)
                        : true;
  if (!made_it) return false;
  language_font_ = made;
  has_language_font_ = true;
  return true;
}

void UpdaterWindow::UseLanguageFont(const LanguageFontUse& use) {
  if (!has_language_font_) return;
  if (use.log_character_set && CjkFamily(*use.log_character_set)) log_->setFont(language_font_);
  if (use.window_takes_font) {
    setFont(language_font_);
    update_->setFont(language_font_);
    cancel_->setFont(language_font_);
  }
}

void UpdaterWindow::SaveWindowPlacement() {
  QRect normal = isMinimized() && !normalGeometry().isNull() ? normalGeometry() : geometry();
  // The qualified name reaches the free function; the plain one would find this member of the same
  // name.
  ravelin::SaveWindowPlacement(settings_, {normal.x(), normal.y(), kWindowWidth, kWindowHeight});
}

void UpdaterWindow::RestoreWindowPlacement() {
  QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
  QRect area = on ? on->availableGeometry() : QRect(0, 0, kWindowWidth, kWindowHeight);
  // The area's far edges are one past its last pixel: 1920 pixels from 0 give 1920, where
  // QRect::right() would give 1919.
  PlacementDecision decision = ravelin::RestoreWindowPlacement(
      context_, settings_,
      {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
  move(decision.placement.x, decision.placement.y);
}

void UpdaterWindow::ChooseStartupSkin(const std::string& skin_folder) {
  ravelin::ChooseStartupSkin(settings_, skin_folder, *this, TimeSeededRandom);
  // LoadBackground and DeleteBackground do not ask for a repaint, so it is done here once the skin
  // is chosen.
  update();
}

// Answers with the keys of the latest click on Update, or with those held now while there has been
// none.
KeyboardState UpdaterWindow::KeyboardAtUpdate() {
  if (keyboard_at_update_) return *keyboard_at_update_;
  Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
  return {keys.testFlag(Qt::ShiftModifier), keys.testFlag(Qt::ControlModifier)};
}

bool UpdaterWindow::LoadBackground(const std::string& path) {
  // The old picture goes first, so a file that cannot be read leaves the window without a
  // background and not with the previous one.
  DeleteBackground();
  QImageReader reader(QString::fromStdString(HostPath(path)));
  QImage picture = reader.read();
  if (picture.isNull()) return false;
  background_ = QPixmap::fromImage(picture);
  return true;
}

void UpdaterWindow::DeleteBackground() { background_ = QPixmap(); }

void UpdaterWindow::ShowBuiltInPicture(bool shown) {
  built_in_shown_ = shown;
  update();
}

// Later layers cover earlier ones: black, the outlines, the skin's background, then the built-in
// picture, which is stretched over the whole window.
void UpdaterWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.fillRect(rect(), Qt::black);
  painter.setPen(ToQColor(kOutlineColour));
  for (const Rect& outline : {kWindowOutline, kLogOutline, kScrollColumnOutline}) {
    painter.drawRect(ToQRect(outline).adjusted(0, 0, -1, -1));
  }
  if (!background_.isNull()) {
    BackgroundCopy copy = CentreBackground(background_.width(), background_.height());
    painter.drawPixmap(QRect(copy.x, copy.y, copy.width, copy.height), background_,
                       QRect(0, 0, copy.width, copy.height));
  }
  if (built_in_shown_ && !built_in_picture_.isNull()) {
    painter.drawPixmap(QRect(0, 0, kWindowWidth, kWindowHeight), built_in_picture_);
  }
}

void UpdaterWindow::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton ||
      !StartsWindowDrag(static_cast<int32_t>(event->position().y()))) {
    return;
  }
  // The window system moves the window where it can; otherwise the mouse moves are followed by
  // hand.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  moving_by_hand_ = true;
  // The pointer's place within the window, kept for the whole drag. With the window at (100, 50)
  // and a press at (130, 60) it is (30, 10), and a move to (200, 90) puts the window at (170, 80).
  move_offset_ = event->globalPosition().toPoint() - pos();
}

void UpdaterWindow::mouseMoveEvent(QMouseEvent* event) {
  if (moving_by_hand_) move(event->globalPosition().toPoint() - move_offset_);
  QWidget::mouseMoveEvent(event);
}

void UpdaterWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) moving_by_hand_ = false;
  QWidget::mouseReleaseEvent(event);
}

void UpdaterWindow::wheelEvent(QWheelEvent* event) {
  OnLogWheel(event->angleDelta().y());
  event->accept();
}

void UpdaterWindow::keyPressEvent(QKeyEvent* event) {
  // Enter never closes the window or presses a button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
  // The logic decides whether the window closes; it hides it when it does.
  event->ignore();
  Cancel();
}

void UpdaterWindow::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  // A menu asked for from the keyboard comes with a point outside the
  // picture, as the system gives it.
  QPoint client = event->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : event->pos();
  ShowSettingsMenu(client, event->globalPos());
}

void UpdaterWindow::ShowSettingsMenu(QPoint client_point, QPoint global_point) {
  if (!SettingsMenuAllowedAt(client_point.y())) return;
  SettingsMenu menu = BuildSettingsMenu(context_, settings_);
  auto text = [&](const std::string& bytes) {
    return QString::fromStdString(CodePageToUtf8(bytes, menu.code_page));
  };
  QMenu shown(this);
  auto add = [&](QMenu& to, const SettingsMenuItem& item) {
    QAction* action = to.addAction(text(item.text));
    action->setData(item.id);
    action->setCheckable(item.checked);
    action->setChecked(item.checked);
    action->setEnabled(!item.greyed);
  };
  QMenu* skins = shown.addMenu(text(menu.skins_title));
  for (const SettingsMenuItem& item : menu.skins) add(*skins, item);
  add(shown, menu.default_skin);
  add(shown, menu.random_skin);
  shown.addSeparator();
  add(shown, menu.dedicated_connection);
  add(shown, menu.save_patch_files);
  // Runs a loop of its own until the menu closes, while other events go on being handled. A menu
  // closed without a choice gives null, which is passed on as id 0.
  QAction* chosen = shown.exec(global_point);
  int id = chosen ? chosen->data().toInt() : 0;
  ApplySettingsMenuChoice(menu, id, context_, settings_, *this);
}

void UpdaterWindow::Cancel() {
  if (logic_) logic_->OnCancel();
}

void UpdaterWindow::ScrollLogUp() {
  log_scroll_.ScrollUp();
  ShowLogScroll();
}

void UpdaterWindow::ScrollLogDown() {
  log_scroll_.ScrollDown();
  ShowLogScroll();
}

void UpdaterWindow::OnLogWheel(int delta) {
  log_scroll_.Wheel(delta);
  ShowLogScroll();
}

int32_t UpdaterWindow::FirstVisibleLine() { return log_scroll_.first_visible_line(); }

int32_t UpdaterWindow::LineCount() { return log_scroll_.line_count(); }

// The line shown is the one log_scroll_ holds afterwards, not the bare sum. The thumb is not set
// here, as it is the caller and works out its own position next.
void UpdaterWindow::ScrollLines(int32_t lines) {
  log_scroll_.ViewMovedTo(log_scroll_.first_visible_line() + lines);
  log_->ShowFromLine(log_scroll_.first_visible_line());
}

void UpdaterWindow::ThumbMovedTo(int32_t position) { log_scroll_.ThumbCentreLine = position; }

bool UpdaterWindow::eventFilter(QObject* watched, QEvent* event) {
  // Before every event while a window of the program has the keyboard (the
  // main window or a box over it): the thumb follows a log the player moved,
  // and the links are built again when asked.
  if (QApplication::activeWindow()) {
    if (log_->hasFocus() && log_scroll_.LastFirstVisibleLine != log_scroll_.first_visible_line()) {
      log_scroll_.CheckFirstVisibleLine();
      thumb_->SetState(log_scroll_.LogLineCount, log_scroll_.ThumbCentreLine);
    }
    if (context_.links_refresh_pending.load(std::memory_order_relaxed) && !links_refresh_queued_) {
      // Without this flag, each event before the timer fires could queue one more rebuild.
      links_refresh_queued_ = true;
      // The rebuild deletes labels, one of which may be the target of the event being filtered, so
      // it waits for the event loop.
      QTimer::singleShot(0, this, [this] {
        links_refresh_queued_ = false;
        CreateDynamicLinks();
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UpdaterWindow::CreateDynamicLinks() {
  std::optional<std::vector<DynamicLink>> links = LinksToRefresh(context_);
  // No value keeps the present links; an empty list removes them.
  if (!links) return;
  for (LinkLabel* old : dynamic_links_) delete old;
  dynamic_links_.clear();
  for (const DynamicLink& link : *links) {
    auto* label = new LinkLabel(open_address_, this);
    // A starting size: SetText below fits the label to its text, so the fit and the underline are
    // set before it.
    label->setGeometry(link.left, link.top, 40, 10);
    label->setFocusPolicy(Qt::NoFocus);
    label->SetFitToText(true);
    label->SetUnderline(true);
    label->SetURL(link.url);
    label->SetTextColour(link.text_colour);
    label->SetBackColour(link.background_colour);
    label->SetText(
        QString::fromStdString(CodePageToUtf8(link.text, context_.display_code_page.load())));
    // A child added to a window already on screen stays hidden until it is shown.
    label->show();
    dynamic_links_.push_back(label);
  }
}

}  // namespace ravelin
