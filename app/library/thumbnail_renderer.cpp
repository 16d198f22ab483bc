#include "app/library/thumbnail_renderer.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/render/frame_renderer.h"

namespace tamberlo::library {
namespace {

// The card is drawn at twice the tile's width and then reduced: enough for a smooth caption,
// far cheaper than a whole 1280 × 720 frame per tile. Widths are kept to multiples of 16 so the
// 16:9 canvas has a whole number of rows.
QSize canvasSizeFor(QSize pixelSize) {
  const int wanted = std::min(static_cast<int>(render::kCanvasWidth), 2 * pixelSize.width());
  const int width = std::max(16, (wanted + 15) / 16 * 16);
  return QSize(width, width * 9 / 16);
}

// The picture decoded straight to the size it is drawn at in the canvas (never enlarged: drawCard
// scales a small picture up itself). Null when there is no picture or it does not decode.
QImage decodeFitted(const QString& path, QSize canvas) {
  if (path.isEmpty()) return QImage();
  QImageReader reader(path);
  const QSize full = reader.size();
  if (full.isValid() && (full.width() > canvas.width() || full.height() > canvas.height())) {
    reader.setScaledSize(full.scaled(canvas, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  return reader.read();
}

}  // namespace

QImage renderTileThumbnail(const QString& imagePath, const QString& caption, QSize pixelSize, qreal devicePixelRatio) {
  if (pixelSize.isEmpty()) return QImage();
  const QSize canvasSize = canvasSizeFor(pixelSize);
  QImage canvas(canvasSize, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return QImage();
  {
    QPainter painter(&canvas);
    painter.setTransform(render::cardCanvasTransform(canvasSize.width(), canvasSize.height()));
    render::drawCard(decodeFitted(imagePath, canvasSize), caption, painter);
  }
  const QImage reduced = canvas.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  QImage tile(pixelSize, QImage::Format_ARGB32_Premultiplied);
  if (reduced.isNull() || tile.isNull()) return QImage();
  tile.fill(Qt::transparent);
  {
    // Filling a rounded path with the picture as its brush gives antialiased corners; a clip
    // path would cut them with jagged edges.
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(reduced);
    const qreal radius = kTileCornerRadius * devicePixelRatio;
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixelSize)), radius, radius);
  }
  tile.setDevicePixelRatio(devicePixelRatio);
  return tile;
}

}  // namespace tamberlo::library
