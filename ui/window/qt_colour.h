#pragma once

#include <QColor>
#include <QRect>

#include "ui/rules/window_layout.h"

namespace ravelin {

// A 0x00BBGGRR colour as Qt's; the palette-relative flag of the top byte
// makes no difference on a screen of true colours.
inline QColor ToQColor(Colour colour) {
  return QColor(ColourRed(colour), ColourGreen(colour), ColourBlue(colour));
}

inline QRect ToQRect(const Rect& rect) {
  return QRect(rect.left, rect.top, rect.width(), rect.height());
}

}  // namespace ravelin
