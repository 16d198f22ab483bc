/*
 * Turns an icon name into a pixmap of one colour by rendering its SVG onto a transparent square
 * and recolouring what was drawn. icon() repeats this for two sizes, two pixel ratios and two
 * states, eight pixmaps in all. The colours are fixed at that moment, so a palette change needs a
 * new icon.
 */
#include "platform/ui/icons.h"

#include <QPainter>
#include <QPixmap>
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
  // 24 logical pixels at ratio 2 give a side of 48; the floor of 1 avoids a null pixmap, which
  // cannot be painted on.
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
  // Set after drawing, so that the painter's units are the pixmap's own pixels, as in
  // pixmap.rect().
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

QIcon icon(IconName name, const QPalette& palette) {
  QIcon result;
  for (qreal dpr : {1.0, 2.0}) {
    for (int size : {16, 24}) {
      result.addPixmap(tintedPixmap(name, palette.color(QPalette::Active, QPalette::WindowText), size, dpr),
                       QIcon::Normal);
      result.addPixmap(tintedPixmap(name, palette.color(QPalette::Disabled, QPalette::WindowText), size, dpr),
                       QIcon::Disabled);
    }
  }
  return result;
}

}  // namespace tamberlo::ui
