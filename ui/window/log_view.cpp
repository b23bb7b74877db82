/*
 * Keeps the log as a text document of fixed-height lines, so that line numbers and scroll
 * positions convert by plain multiplication. Text enters through AppendTexts and InsertText, which
 * hold back a line end until more text follows. Whatever measures or adds text first calls
 * KeepTextWidth, as the wrapping decides how many lines there are. The first line asked for is
 * remembered and applied again when the log is resized or shown.
 */
#include "ui/window/log_view.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/rules/log_scroll.h"
#include "ui/rules/window_layout.h"
#include "ui/window/qt_colour.h"

namespace ravelin {

namespace {

QTextBlockFormat LineFormat() {
  QTextBlockFormat format;
  // A fixed height keeps fonts with taller glyphs from stretching a line, which would upset the
  // line arithmetic.
  format.setLineHeight(LogView::kLineHeight, QTextBlockFormat::FixedHeight);
  return format;
}

}  // namespace

LogView::LogView(QWidget* parent) : QTextEdit(parent), line_format_(LineFormat()) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::FixedPixelWidth);
  setUndoRedoEnabled(false);
  setContextMenuPolicy(Qt::DefaultContextMenu);

  QPalette colours = palette();
  colours.setColor(QPalette::Base, ToQColor(kLogBackgroundColour));
  colours.setColor(QPalette::Text, ToQColor(kLogTextColour));
  setPalette(colours);

  document()->setDocumentMargin(0);
  // Room below the text, so that the last line can be scrolled to the top
  // as the column's buttons and the wheel allow.
  QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  frame.setLeftMargin(2);
  frame.setRightMargin(2);
  // With nine lines in view this is 8 * 13 = 104 pixels.
  frame.setBottomMargin(kLineHeight * (LogScroll::LogVisibleLines - 1));
  document()->rootFrame()->setFrameFormat(frame);
  QTextCursor cursor(document());
  cursor.setBlockFormat(LineFormat());
  QTextCharFormat text_format;
  text_format.setForeground(ToQColor(kLogTextColour));
  cursor.setBlockCharFormat(text_format);

  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
    // Moves made by ShowFromLine are not reported, or the listener would be told of its own
    // scrolling.
    if (!scrolling_ && on_moved) on_moved(FirstVisibleLine());
  });
}

void LogView::KeepTextWidth() {
  int text_width = std::max(1, width() - 2 * frameWidth());
  // Set only on a change, since a new width lays the whole text out again.
  if (lineWrapColumnOrWidth() != text_width) setLineWrapColumnOrWidth(text_width);
}

void LogView::resizeEvent(QResizeEvent* event) {
  KeepTextWidth();
  QTextEdit::resizeEvent(event);
  // Wrapping anew can change the scroll range, so the position is restored after the base class
  // has handled the size.
  ShowFromLine(first_line_);
}

void LogView::showEvent(QShowEvent* event) {
  QTextEdit::showEvent(event);
  ShowFromLine(first_line_);
}

void LogView::AppendText(const QString& text, Colour colour) { AppendTexts({Piece{text, colour}}); }

void LogView::AppendTexts(const std::vector<Piece>& pieces) {
  if (pieces.empty()) return;
  KeepTextWidth();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // One edit block spares a layout for each piece.
  cursor.beginEditBlock();
  for (const Piece& piece : pieces) InsertText(cursor, piece.text, piece.colour);
  cursor.endEditBlock();
}

const QTextCharFormat& LogView::CharFormat(Colour colour) {
  auto found = char_formats_.find(colour);
  if (found != char_formats_.end()) return found->second;
  QTextCharFormat format;
  format.setForeground(ToQColor(colour));
  // The reference stays valid when more colours are added, as unordered_map does not move its
  // elements.
  return char_formats_.emplace(colour, format).first->second;
}

void LogView::InsertText(QTextCursor& cursor, const QString& text, Colour colour) {
  const QTextCharFormat& format = CharFormat(colour);
  qsizetype start = 0;
  auto insert_piece = [&](qsizetype end) {
    if (end <= start) return;
    if (line_pending_) {
      // The line end held back earlier becomes a new block now that there is text for it. A log
      // ending in "\n" thus shows no empty last line.
      cursor.insertBlock(line_format_, format);
      line_pending_ = false;
    }
    cursor.insertText(text.mid(start, end - start), format);
  };
  for (qsizetype at = 0; at < text.size(); ++at) {
    QChar c = text[at];
    if (c != '\n' && c != '\r') continue;
    insert_piece(at);
    // A second line end in a row makes an empty line: "a\n\nb" gives the blocks "a", "" and "b".
    if (line_pending_) cursor.insertBlock(line_format_, format);
    line_pending_ = true;
    if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    start = at + 1;
  }
  // A rest without a line end leaves nothing pending, so the next text goes on in the same line.
  insert_piece(text.size());
}

int32_t LogView::VisibleLineCount() {
  KeepTextWidth();
  // An empty document still has one block. It counts as a line only when a line end has been
  // written.
  if (document()->isEmpty() && !line_pending_) return 0;
  QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  // The margins are no lines: five lines measure 65 + 104 = 169 pixels, and 65 / 13 gives 5.
  double text_height = document()->documentLayout()->documentSize().height() - frame.topMargin() -
                       frame.bottomMargin();
  return static_cast<int32_t>(std::lround(text_height / kLineHeight));
}

void LogView::ShowFromLine(int32_t first_line) {
  first_line_ = first_line;
  scrolling_ = true;
  // The scroll bar limits the value to its range, while `first_line_` keeps what was asked for.
  verticalScrollBar()->setValue(first_line * kLineHeight);
  scrolling_ = false;
}

int32_t LogView::FirstVisibleLine() const { return verticalScrollBar()->value() / kLineHeight; }

void LogView::CopyAll() {
  selectAll();
  QGuiApplication::clipboard()->setText(toPlainText());
}

void LogView::wheelEvent(QWheelEvent* event) {
  // The base class is not called, as it would scroll the text itself.
  if (on_wheel) on_wheel(event->angleDelta().y());
  event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy_all = menu.addAction(copy_all_text_ ? copy_all_text_() : QString("Copy All"));
  // A menu closed without a choice returns null and copies nothing.
  if (menu.exec(event->globalPos()) == copy_all) CopyAll();
  event->accept();
}

}  // namespace ravelin
