#pragma once

#include <QTextCharFormat>
#include <QTextEdit>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/user_interface.h"

namespace ravelin {

// The window's log: read-only coloured lines on a dark background, wrapped
// to its width, every line 13 pixels high so that nine fill it. It scrolls
// only where it is told (ShowFromLine) or where the player moves it with
// the keyboard; the window's own column scrolls it. Its menu copies the
// whole text.
class LogView : public QTextEdit {
  Q_OBJECT

 public:
  static constexpr int kLineHeight = 13;

  explicit LogView(QWidget* parent);

  // Appends `text` in `colour` (0x00BBGGRR): its line ends ("\r\n", "\n" or
  // a lone "\r") end lines of the log; the next text starts on a new line.
  void AppendText(const QString& text, Colour colour);
  // Appends the texts in their order, as AppendText one after the other
  // would, in one edit of the document.
  struct Piece {
    QString text;
    Colour colour = 0;
  };
  void AppendTexts(const std::vector<Piece>& pieces);
  // The lines as the log shows them, long ones wrapped.
  int32_t VisibleLineCount();
  // The log shows its lines from `first_line` on.
  void ShowFromLine(int32_t first_line);
  int32_t FirstVisibleLine() const;

  // The text of the menu's one item ("Copy All" in the game's language),
  // asked for each time the menu shows, since the language is settled only
  // after the log has its first lines.
  void SetCopyAllText(std::function<QString()> text) { copy_all_text_ = std::move(text); }
  // The menu's item: the whole text goes to the clipboard (an empty one for
  // an empty log).
  void CopyAll();

  // Called with the wheel's delta (120 a notch, positive away from the player).
  std::function<void(int delta)> on_wheel;
  // Called when the player moved the log (the keyboard, a selection), with
  // its new first visible line.
  std::function<void(int32_t first_line)> on_moved;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::function<QString()> copy_all_text_;
  // Wraps the text to the log's width, also while it is hidden (the window
  // writes its first lines before it shows).
  void KeepTextWidth();

  // Inserts `text` at `cursor`, the document's end, within an edit.
  void InsertText(QTextCursor& cursor, const QString& text, Colour colour);
  const QTextCharFormat& CharFormat(Colour colour);

  // The text format of each colour written so far.
  std::unordered_map<Colour, QTextCharFormat> char_formats_;
  QTextBlockFormat line_format_;
  bool line_pending_ = false;
  int32_t first_line_ = 0;
  bool scrolling_ = false;
};

}  // namespace ravelin
