// The window's semantic colours, chosen once so every view paints On Air, Up Next and the loop
// badge alike. The three accents are mid-tone on purpose: each reads as itself on the light and on
// the dark Fusion palette, and white text on them stays legible.
//
// Main thread only (they read the application palette).
#pragma once

#include <QColor>
#include <QPalette>

namespace tamberlo::ui {

// What is on the camera now: the On Air preview's border and the frame of its saved card.
QColor onAirColor();
// What goes on air next: the Up Next preview's border and the frame of its saved card.
QColor upNextColor();
// The "Loop" badge on saved cards.
QColor loopBadgeColor();
// Status texts and hints: the palette's placeholder text, made darker (or lighter, on a dark
// window) until it reads at 4.5 : 1 on the window; Fusion's own is about 3.9 : 1.
QColor secondaryTextColor(const QPalette& palette);
// The same, for text drawn on `background` (a field's base rather than the window).
QColor secondaryTextOn(const QPalette& palette, const QColor& background);
// `palette` whose placeholder texts read at 4.5 : 1 on the fields they are drawn in.
QPalette withReadablePlaceholders(const QPalette& palette);
// `colour` (perhaps translucent) as it shows when drawn over the opaque `background`.
QColor opaqueOn(const QColor& colour, const QColor& background);
// Text that calls for attention (the recorder counting down or recording): the On Air red, made
// to read at 4.5 : 1 on the window.
QColor alertTextColor(const QPalette& palette);
// `text`, moved towards black or white (whichever lies away from `background`) until it reads at
// `minimumContrast` on `background`; always opaque (a translucent `text` is first blended over
// `background`, as it would be drawn).
QColor readableOn(const QColor& text, const QColor& background, double minimumContrast = 4.5);

// The contrast ratio of two colours as the accessibility guidelines define it: 1 (none) to 21.
double contrastRatio(const QColor& a, const QColor& b);
// The fill of the window's main action: the palette's highlight, darkened or lightened just
// enough that its highlighted text reads at `minimumContrast` or better.
QColor accentFill(const QPalette& palette, double minimumContrast = 4.5);

}  // namespace tamberlo::ui
