/*
 * Draws SVG icons from the program's resources in a colour chosen at run time. icon wraps a name
 * in an engine that picks the palette colour at each drawing and keeps the tinted pixmaps in
 * QPixmapCache; tintedPixmap does the rendering and can also be called directly with a fixed
 * colour.
 */
#include "platform/ui/icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace tamberlo::ui {
namespace {

const char* resourcePath(IconName name) {
  switch (name) {
    case IconName::help: return ":/tamberlo/icons/help.svg";
    case IconName::gridSmall: return ":/tamberlo/icons/grid-small.svg";
    case IconName::gridLarge: return ":/tamberlo/icons/grid-large.svg";
    case IconName::loop: return ":/tamberlo/icons/loop.svg";
    case IconName::photo: return ":/tamberlo/icons/photo.svg";
    case IconName::record: return ":/tamberlo/icons/record.svg";
    case IconName::still: return ":/tamberlo/icons/still.svg";
  }
  return "";
}

}  // namespace

QPixmap tintedPixmap(IconName name, const QColor& color, int logicalSize, qreal dpr) {
  // Device pixels: 16 at a ratio of 1.5 gives 24. The minimum of 1 keeps the pixmap from being
  // null, which could not be painted on.
  const int side = qMax(1, qRound(logicalSize * dpr));
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QString::fromLatin1(resourcePath(name)));
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  // The SVGs are drawn in black: keep their coverage, replace the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  painter.end();
  // Set after painting, so that the drawing and the fill above work in device pixels; 24 pixels at
  // 1.5 then count as 16.
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

namespace {

// Tinted when drawn, with the palette of that moment: a button made under a dark palette shows a
// dark icon once the desktop turns light, without anyone making its icon again.
class TintedIconEngine : public QIconEngine {
 public:
  explicit TintedIconEngine(IconName name) : name_(name) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QGuiApplication::palette();
    const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                        QPalette::WindowText);
    // Icons are square: a request for 32 by 20 gives 20 by 20.
    const int side = qMax(1, qMin(size.width(), size.height()));
    // The colour is part of the key, so a changed palette misses the old entry and renders anew.
    const QString key = QStringLiteral("tamberlo-icon-%1-%2-%3")
                            .arg(static_cast<int>(name_))
                            .arg(side)
                            .arg(colour.rgba(), 8, 16, QLatin1Char('0'));
    QPixmap made;
    if (!QPixmapCache::find(key, &made)) {
      made = tintedPixmap(name_, colour, side, 1.0);
      QPixmapCache::insert(key, made);
    }
    return made;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // At a ratio of 2, a 16 by 16 rectangle fetches 32 pixels, which the ratio set on the copy
    // shows at 16; the cached pixmap keeps its ratio of 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
    drawn.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect.topLeft(), drawn);
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = qMin(size.width(), size.height());
    return {side, side};
  }

  QIconEngine* clone() const override { return new TintedIconEngine(name_); }
  QString key() const override { return QStringLiteral("tamberlo-tinted"); }

 private:
  IconName name_;
};

}  // namespace

// The QIcon takes ownership of the engine.
QIcon icon(IconName name) { return QIcon(new TintedIconEngine(name)); }

}  // namespace tamberlo::ui
