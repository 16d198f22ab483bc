/*
 * Draws one grid tile from the values set on it: picture or black, pressed shade, stage frame,
 * focus ring, import progress, then the number and loop badges on top. The badge and track
 * rectangles are computed by separate methods from `rect` and the badge font, and paint() draws
 * into those same rectangles, so measuring and drawing must use the same font, texts and gaps. The
 * camera tile's picture is drawn apart and cached by size and screen scale. Lengths are in logical
 * pixels. The caches are static and unlocked, so painting belongs on the main thread.
 */
#include "app/shell/card_tile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <cmath>

#include "app/library/thumbnail_renderer.h"
#include "platform/ui/icons.h"
#include "platform/ui/palette.h"

namespace tamberlo::shell {
namespace {

// Opacities run from 0, invisible, to 1, solid.
constexpr double kNumberBadgeOpacity = 0.60;
constexpr double kLoopBadgeOpacity = 0.85;
constexpr double kPressedShade = 0.18;
constexpr double kIconTitleGap = 3.0;
constexpr double kFocusRingWidth = 2.0;
constexpr double kTrackOpacity = 0.25;
// The dark background cards are drawn on (the frame renderer's), for tiles that draw their own.
QColor cardBackground() { return QColor::fromRgbF(0.07f, 0.08f, 0.10f, 1.0f); }
constexpr double kPendingStateOpacity = 0.75;

// Rendering an SVG costs more than painting a whole tile, so the white loop icon is made once
// per size and screen.
QPixmap whiteLoopIcon(int side, qreal dpr) {
  // The screen scale is part of the key because the same logical side needs more pixels on a
  // denser screen. Returning a QPixmap by value shares its data.
  static QHash<QPair<int, qreal>, QPixmap> icons;
  const auto key = qMakePair(side, dpr);
  auto it = icons.constFind(key);
  if (it == icons.cend()) it = icons.insert(key, ui::tintedPixmap(ui::IconName::loop, Qt::white, side, dpr));
  return *it;
}

QString numberText(int number) { return QString::number(number); }

// Used both to measure the badge and to fill it, so the translated title has the width that was
// reserved. The context is spelled out because this is a free function without a tr() of its own.
QString shownLoopTitle() { return QCoreApplication::translate("tamberlo::shell::CardTile", CardTile::kLoopTitle); }

// Ties the icon to the height of the letters: an ascent of 11.6 gives a side of 12.
int loopIconSide(const QFontMetricsF& metrics) { return static_cast<int>(std::lround(metrics.ascent())); }

// Half the height as radius gives fully round ends. The painter is left without a pen, so callers
// must set one before drawing text.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
  const double radius = rect.height() / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(rect, radius, radius);
}

}  // namespace

QFont CardTile::badgeFont() {
  QFont font = QApplication::font();
  // A caption is a step or two below the body text; never below what stays legible.
  if (font.pointSizeF() > 0) {
    // 13 points become 11.5, while 8 would become 6.5 and is held at 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1.5));
  } else {
    // A font set in pixels reports a point size of -1. 16 pixels become 12, while 10 would become
    // 8 and is held at 9.
    font.setPixelSize(std::max(9, font.pixelSize() * 4 / 5));
  }
  font.setBold(true);
  return font;
}

QRectF CardTile::numberBadgeRect() const {
  // The empty rectangle is the signal to paint() that there is no badge.
  if (number <= 0) return QRectF();
  const QFontMetricsF metrics(badgeFont());
  const QSizeF size(metrics.horizontalAdvance(numberText(number)) + 2 * kBadgePaddingX,
                    metrics.height() + 2 * kBadgePaddingY);
  // A single digit would make a capsule narrower than tall: keep it at least round.
  return QRectF(rect.topLeft() + QPointF(kBadgeInset, kBadgeInset),
                QSizeF(std::max(size.width(), size.height()), size.height()));
}

QRectF CardTile::loopBadgeRect() const {
  if (!isLoop) return QRectF();
  const QFontMetricsF metrics(badgeFont());
  double width = loopIconSide(metrics) + 2 * kBadgePaddingX;
  // paint() asks the same question with the same width. The two must agree, or the title would be
  // drawn in a badge with no room for it.
  if (loopBadgeShowsTitle(rect.width()))
    width += kIconTitleGap + metrics.horizontalAdvance(shownLoopTitle());
  const double height = metrics.height() + 2 * kBadgePaddingY;
  // Anchored at the bottom right, so a longer title makes the badge grow to the left.
  return QRectF(rect.right() - kBadgeInset - width, rect.bottom() - kBadgeInset - height, width, height);
}

QRectF CardTile::progressTrackRect() const {
  // Starts at least a corner radius in from the sides, which keeps the bar's ends clear of the
  // rounded corners.
  const double inset = std::max(kBadgeInset, library::kTileCornerRadius);
  return QRectF(rect.left() + inset, rect.bottom() - kBadgeInset - kProgressHeight, rect.width() - 2 * inset,
                kProgressHeight);
}

void CardTile::paintPending(QPainter& painter, const QFontMetricsF& metrics) const {
  // On the cards' background, as the text card it will sit among, not a missing picture's black.
  painter.setPen(Qt::NoPen);
  painter.setBrush(cardBackground());
  painter.drawRoundedRect(rect, library::kTileCornerRadius, library::kTileCornerRadius);
  // The file's name and how far it has come, centred over the track.
  const QRectF track = progressTrackRect();
  const double line = metrics.height();
  // The space between the top inset and one inset above the track.
  const QRectF text(rect.left() + kBadgeInset, rect.top() + kBadgeInset, rect.width() - 2 * kBadgeInset,
                    track.top() - rect.top() - 2 * kBadgeInset);
  // A progress of 0.456 reads "46 %". Without a value the import has not started and the waiting
  // text stands instead.
  const QString state =
      progress ? QStringLiteral("%1 %").arg(std::lround(*progress * 100))
               : QCoreApplication::translate("tamberlo::shell::CardTile", kWaitingTitle);
  // Two lines centred as a block: the first ends at the middle of the area and the second begins
  // there.
  const double top = text.center().y() - line;
  painter.setPen(Qt::white);
  // Eliding in the middle keeps the start of a long file name and its extension readable.
  painter.drawText(QRectF(text.left(), top, text.width(), line), Qt::AlignCenter,
                   metrics.elidedText(title, Qt::ElideMiddle, text.width()));
  painter.setPen(QColor::fromRgbF(1, 1, 1, kPendingStateOpacity));
  painter.drawText(QRectF(text.left(), top + line, text.width(), line), Qt::AlignCenter, state);

  fillCapsule(painter, track, QColor::fromRgbF(1, 1, 1, kTrackOpacity));
  if (progress && *progress > 0) {
    // At least a round dot, so a started conversion shows it has begun.
    QRectF done = track;
    // Progress above 1 is capped at the full track. On a track 120 wide and 4 high, 0.5 fills 60,
    // while 0.01 would fill 1.2 and is raised to 4.
    done.setWidth(std::max(track.height(), track.width() * std::min(1.0, *progress)));
    fillCapsule(painter, done, ui::loopBadgeColor());
  }
}

void CardTile::paint(QPainter& painter, const QPalette& palette) const {
  // Paired with restore() at the end, so that pens, fonts and hints do not leak into the next tile
  // drawn with this painter.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = library::kTileCornerRadius;

  if (!thumbnail.isNull()) {
    // Pictures come at the tile's pixel size, corners cut; one of another size (the slider just
    // moved) is stretched until its replacement is drawn.
    const QSizeF logical = thumbnail.deviceIndependentSize();
    // Smoothing is needed just for stretching; a picture of the right size is copied without that
    // cost.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, logical != rect.size());
    painter.drawImage(rect, thumbnail);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(rect, radius, radius);
  }
  if (pressed) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, kPressedShade));
    painter.drawRoundedRect(rect, radius, radius);
  }

  if (frame != TileFrame::none) {
    // A pen is centred on its path. Moving the path in by half the width keeps the whole frame
    // inside the tile, and the smaller radius lets its outer edge follow the tile's corner.
    const double half = kFrameWidth / 2.0;
    painter.setPen(QPen(frame == TileFrame::onAir ? ui::onAirColor() : ui::upNextColor(), kFrameWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), radius - half, radius - half);
  }
  if (focused) {
    // Just outside the tile, in the gap, so it never hides the On Air or Up Next frame.
    const double half = kFocusRingWidth / 2.0;
    painter.setPen(QPen(palette.color(QPalette::Highlight), kFocusRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(-half, -half, half, half), radius + half, radius + half);
  }

  const QFont font = badgeFont();
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  if (pending) paintPending(painter, metrics);
  if (const QRectF badge = numberBadgeRect(); !badge.isEmpty()) {
    fillCapsule(painter, badge, QColor::fromRgbF(0, 0, 0, kNumberBadgeOpacity));
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, numberText(number));
  }
  if (const QRectF badge = loopBadgeRect(); !badge.isEmpty()) {
    QColor blue = ui::loopBadgeColor();
    blue.setAlphaF(kLoopBadgeOpacity);
    fillCapsule(painter, badge, blue);
    const int side = loopIconSide(metrics);
    // Undoes the padding that loopBadgeRect added, leaving exactly the icon, the gap and the
    // title.
    const QRectF content = badge.adjusted(kBadgePaddingX, kBadgePaddingY, -kBadgePaddingX, -kBadgePaddingY);
    const QRectF icon(content.left(), content.center().y() - side / 2.0, side, side);
    painter.drawPixmap(icon.topLeft(), whiteLoopIcon(side, painter.device()->devicePixelRatioF()));
    if (loopBadgeShowsTitle(rect.width())) {
      painter.setPen(Qt::white);
      // Skips the icon and the gap, the same two amounts counted in the badge's width.
      painter.drawText(content.adjusted(side + kIconTitleGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       shownLoopTitle());
    }
  }
  painter.restore();
}

QImage CardTile::cameraPicture(const QSize& logicalSize, qreal dpr) {
  static QHash<QPair<QPair<int, int>, qreal>, QImage> pictures;
  const auto key = qMakePair(qMakePair(logicalSize.width(), logicalSize.height()), dpr);
  if (const auto it = pictures.constFind(key); it != pictures.cend()) return *it;
  // Allocated in device pixels: 140 × 79 at scale 2 gives 280 × 158. Setting the ratio next lets
  // the painter below work in logical units.
  QImage picture((QSizeF(logicalSize) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(dpr);
  // A new QImage holds uninitialised memory, and the pixels outside the rounded corners are never
  // painted.
  picture.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the picture is shared with the cache.
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(logicalSize));
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardBackground());
    painter.drawRoundedRect(area, library::kTileCornerRadius, library::kTileCornerRadius);
    QFont font = badgeFont();
    const QFontMetricsF metrics(font);
    // The smaller limit wins: for 140 × 79, 28.44 from the height against 42 from the width gives
    // a side of 28.
    const int side = static_cast<int>(std::lround(std::min(area.height() * 0.36, area.width() * 0.3)));
    // Icon, a gap of 4 and one line of text, centred together as one block.
    const double block = side + 4.0 + metrics.height();
    const double top = area.center().y() - block / 2.0;
    painter.drawPixmap(QPointF(area.center().x() - side / 2.0, top),
                       ui::tintedPixmap(ui::IconName::still, Qt::white, side, dpr));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(area.left(), top + side + 4.0, area.width(), metrics.height()), Qt::AlignCenter,
                     QApplication::translate("tamberlo::shell::CardTile", "Camera"));
  }
  // Dragging the size slider can ask for many sizes, so the cache is emptied once it holds more
  // than 16. Clearing before the insertion keeps the newest picture.
  if (pictures.size() > 16) pictures.clear();
  pictures.insert(key, picture);
  return picture;
}

}  // namespace tamberlo::shell
