#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace ravelin {

// A small push button showing one picture normally and another while it is
// held (the window's minimise and close). Without its pictures it draws a
// plain grey box with `fallback_glyph` ('_' or 'x') in it.
class BitmapButton : public QAbstractButton {
  Q_OBJECT

 public:
  BitmapButton(const QString& up_path, const QString& down_path, char fallback_glyph,
               QSize fallback_size, QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap up_;
  QPixmap down_;
  char fallback_glyph_;
  QSize size_;
};

}  // namespace ravelin
