/*
 * Draws a button from its up and down pictures, or from plain lines when it has none to show. The
 * up picture also settles the widget's size.
 */
#include "ui/window/bitmap_button.h"

#include <QPainter>

namespace ravelin {

// The size reads up_, so up_ must stay declared before size_.
BitmapButton::BitmapButton(const QString& up_path, const QString& down_path, char fallback_glyph,
                           QSize fallback_size, QWidget* parent)
    : QAbstractButton(parent),
      up_(up_path),
      down_(down_path),
      fallback_glyph_(fallback_glyph),
      size_(up_.isNull() ? fallback_size : up_.size()) {
  setFocusPolicy(Qt::NoFocus);
  resize(size_);
}

QSize BitmapButton::sizeHint() const { return size_; }

void BitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A missing down picture leaves the up one showing while the button is held.
  const QPixmap& picture = isDown() && !down_.isNull() ? down_ : up_;
  if (!picture.isNull()) {
    painter.drawPixmap(rect(), picture);
    return;
  }
  // A one-pixel pen draws drawRect's right and bottom edges one pixel further out, hence the -1.
  QRect box = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(rect(), isDown() ? QColor(64, 64, 64) : QColor(20, 20, 20));
  painter.setPen(QColor(128, 128, 128));
  painter.drawRect(box);
  painter.setPen(QColor(200, 200, 200));
  QRect inner = rect().adjusted(4, 4, -5, -5);
  // Any glyph other than 'x' gives the single low line.
  if (fallback_glyph_ == 'x') {
    painter.drawLine(inner.topLeft(), inner.bottomRight());
    painter.drawLine(inner.topRight(), inner.bottomLeft());
  } else {
    painter.drawLine(inner.bottomLeft(), inner.bottomRight());
  }
}

}  // namespace ravelin
