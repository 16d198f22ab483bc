#include "platform/ui/palette.h"

namespace tamberlo::ui {

QColor onAirColor() { return QColor(0xE0, 0x3A, 0x3E); }
QColor upNextColor() { return QColor(0xF0, 0x8C, 0x1A); }
QColor loopBadgeColor() { return QColor(0x2F, 0x6F, 0xD8); }

QColor secondaryTextColor(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::PlaceholderText);
}

}  // namespace tamberlo::ui
