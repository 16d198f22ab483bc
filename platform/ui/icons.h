// The window's icons: small SVGs compiled into the program, drawn in one stroke weight and tinted
// at run time, so they look the same on every desktop (and offscreen) and follow light and dark
// palettes.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>

namespace tamberlo::ui {

enum class IconName { help, gridSmall, gridLarge, loop, photo, record, still };

// `name` tinted with the application palette's window text (its disabled text for the disabled
// state) as it is each time the icon is drawn, so it follows a change of palette.
QIcon icon(IconName name);
// `name` in one colour, e.g. white on a coloured badge; rendered at `logicalSize` for `dpr`.
QPixmap tintedPixmap(IconName name, const QColor& color, int logicalSize, qreal dpr);

}  // namespace tamberlo::ui
