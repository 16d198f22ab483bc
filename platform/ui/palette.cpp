/*
 * Derives text and fill colours that keep a minimum contrast from whatever palette is passed in.
 * The text and fill helpers all end in readableOn, which flattens a translucent colour with
 * opaqueOn, then blends it towards black or white until contrastRatio is high enough. Nothing is
 * cached, so a changed palette needs a new call.
 */
#include "platform/ui/palette.h"

#include <algorithm>
#include <cmath>

namespace tamberlo::ui {
namespace {

// Undoes the sRGB transfer curve for one channel in 0 to 1, since luminance weights apply to
// linear light only.
double channelLuminance(double value) {
  return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor& colour) {
  return 0.2126 * channelLuminance(colour.redF()) + 0.7152 * channelLuminance(colour.greenF()) +
         0.0722 * channelLuminance(colour.blueF());
}

}  // namespace

QColor onAirColor() { return QColor(0xE0, 0x3A, 0x3E); }
QColor upNextColor() { return QColor(0xF0, 0x8C, 0x1A); }
QColor loopBadgeColor() { return QColor(0x2F, 0x6F, 0xD8); }

QColor secondaryTextColor(const QPalette& palette) {
  return secondaryTextOn(palette, palette.color(QPalette::Active, QPalette::Window));
}

QColor secondaryTextOn(const QPalette& palette, const QColor& background) {
  return readableOn(palette.color(QPalette::Active, QPalette::PlaceholderText), background);
}

QColor opaqueOn(const QColor& colour, const QColor& background) {
  const QColor top = colour.toRgb();
  const QColor under = background.toRgb();
  const float alpha = top.alphaF();
  // Source-over blending per channel: black at alpha 0.5 over white gives mid grey, 0.5. The
  // background's own alpha is ignored.
  return QColor::fromRgbF(top.redF() * alpha + under.redF() * (1 - alpha),
                          top.greenF() * alpha + under.greenF() * (1 - alpha),
                          top.blueF() * alpha + under.blueF() * (1 - alpha));
}

QPalette withReadablePlaceholders(const QPalette& palette) {
  QPalette readable = palette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    // Both groups start from the active placeholder colour, but each is fitted to its own base.
    // The disabled group stays as it was.
    const QColor shown = secondaryTextOn(palette, palette.color(group, QPalette::Base));
    readable.setColor(group, QPalette::PlaceholderText, shown);
  }
  return readable;
}

QColor alertTextColor(const QPalette& palette) {
  return readableOn(onAirColor(), palette.color(QPalette::Active, QPalette::Window));
}

}  // namespace tamberlo::ui

namespace tamberlo::ui {

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  // Lighter over darker, so argument order does not matter; white and black give 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& translucent, const QColor& background, double minimumContrast) {
  // Near luminance 0.18 black and white contrast about equally, roughly 4.6 : 1, so the default
  // 4.5 can be reached on any background; a higher minimum may not be.
  const QColor goal = relativeLuminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  // A palette's placeholder is often its text at half opacity: what the eye sees is the blend.
  const QColor text = opaqueOn(translucent, background);
  QColor colour = text;
  // Blending a little more of the goal each step keeps the hue while the contrast rises.
  for (int step = 1; step <= 20 && contrastRatio(colour, background) < minimumContrast; ++step) {
    // Each blend starts from the original text, so steps do not compound; step 20 gives t = 1, the
    // goal itself.
    const double t = step / 20.0;
    colour = QColor::fromRgbF(static_cast<float>(text.redF() * (1 - t) + goal.redF() * t),
                              static_cast<float>(text.greenF() * (1 - t) + goal.greenF() * t),
                              static_cast<float>(text.blueF() * (1 - t) + goal.blueF() * t));
  }
  return colour;
}

// Contrast is symmetric, so the highlighted text can stand as the background here: white text
// darkens the fill.
QColor accentFill(const QPalette& palette, double minimumContrast) {
  // The fill moves away from its text until the text reads on it.
  return readableOn(palette.color(QPalette::Active, QPalette::Highlight),
                    palette.color(QPalette::Active, QPalette::HighlightedText), minimumContrast);
}

}  // namespace tamberlo::ui
