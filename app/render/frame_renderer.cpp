#include "app/render/frame_renderer.h"

#include <QPainter>

#include <cmath>
#include <optional>

#include "app/render/caption_layer.h"
#include "app/render/pixel_blend.h"

namespace tamberlo::render {
namespace {

// Frames beyond this side are refused rather than allocated: no caller asks for more than 1280.
constexpr int kMaxFrameSide = 16384;

QColor backgroundColor() { return QColor::fromRgbF(0.07f, 0.08f, 0.10f, 1.0f); }

std::optional<QSize> frameSize(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  if (width < 1.0 || height < 1.0 || width >= kMaxFrameSide + 1.0 || height >= kMaxFrameSide + 1.0) return std::nullopt;
  return QSize(static_cast<int>(width), static_cast<int>(height));
}

// A QImage over the locked frame's memory; QPainter then writes the frame itself.
QImage wrapWritable(const media::Frame& frame) {
  return QImage(frame->baseAddress(), frame->width(), frame->height(), static_cast<qsizetype>(frame->bytesPerRow()),
                QImage::Format_ARGB32_Premultiplied);
}

// Runs `draw` in a y-down system whose origin is the top-left corner of `rect` (canvas units, y up),
// so pictures and text come out upright in the flipped canvas.
template <typename Draw>
void drawUpright(QPainter& painter, const QRectF& rect, Draw&& draw) {
  painter.save();
  painter.translate(rect.x(), rect.y() + rect.height());
  painter.scale(1.0, -1.0);
  draw(QRectF(0.0, 0.0, rect.width(), rect.height()));
  painter.restore();
}

void drawFittedImage(const QImage& image, QPainter& painter) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;
  const double s = std::min(kCanvasWidth / image.width(), kCanvasHeight / image.height());
  const double w = image.width() * s;
  const double h = image.height() * s;
  const QRectF target((kCanvasWidth - w) / 2.0, (kCanvasHeight - h) / 2.0, w, h);
  drawUpright(painter, target, [&](const QRectF& local) { painter.drawImage(local, image); });
}

}  // namespace

QTransform cardCanvasTransform(double width, double height) {
  const double scale = width / kCanvasWidth;
  return QTransform(scale, 0.0, 0.0, -scale, 0.0, height);
}

media::Frame renderCardFrame(const QImage& image, const QString& caption, double width, double height,
                             const KeepOut* keepOut) {
  const std::optional<QSize> size = frameSize(width, height);
  if (!size) return nullptr;
  Result<media::Frame> created = media::PixelBufferPool::shared().create(size->width(), size->height());
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  if (!lock.ok()) return nullptr;
  QImage target = wrapWritable(frame);
  if (target.isNull()) return nullptr;
  {
    QPainter painter;
    if (!painter.begin(&target)) return nullptr;
    const double scale = size->width() / kCanvasWidth;
    // A pooled buffer holds an old picture; where the canvas does not reach (a frame taller than
    // 16:9) it would show through, so such frames get the background everywhere first.
    if (kCanvasHeight * scale < size->height()) painter.fillRect(target.rect(), backgroundColor());
    painter.setTransform(cardCanvasTransform(size->width(), size->height()));
    drawCard(image, caption, painter, keepOut);
  }
  return frame;
}

void drawCard(const QImage& image, const QString& caption, QPainter& context, const KeepOut* keepOut) {
  context.save();
  context.setRenderHint(QPainter::SmoothPixmapTransform, true);
  context.setRenderHint(QPainter::TextAntialiasing, true);
  context.setOpacity(1.0);
  context.setCompositionMode(QPainter::CompositionMode_SourceOver);
  context.fillRect(QRectF(0.0, 0.0, kCanvasWidth, kCanvasHeight), backgroundColor());
  drawFittedImage(image, context);
  drawCaption(caption, !image.isNull(), context, keepOut);
  context.restore();
}

QImage previewImageFromFrame(const media::Frame& frame) {
  if (!frame || frame->pixelFormat() != camera::kPixelFormatBGRA) return QImage();
  if (!frame->lockBaseAddress(media::kLockReadOnly)) return QImage();
  const uchar* pixels = frame->baseAddress();
  auto* holder = new media::Frame(frame);
  auto release = [](void* info) {
    auto* held = static_cast<media::Frame*>(info);
    // Cannot fail: the lock taken above is still held.
    (void)(*held)->unlockBaseAddress(media::kLockReadOnly);
    delete held;
  };
  // The const-data constructor makes the picture read-only: a write detaches into a copy.
  QImage picture(pixels, frame->width(), frame->height(), static_cast<qsizetype>(frame->bytesPerRow()),
                 QImage::Format_ARGB32_Premultiplied, release, holder);
  if (picture.isNull()) release(holder);  // Qt calls the clean-up only for a picture it made
  return picture;
}

QImage stillImageFromFrame(const media::Frame& frame) {
  const QImage view = previewImageFromFrame(frame);
  return view.isNull() ? QImage() : view.copy();
}

namespace {

// `picture` at exactly `size`, in a layout whose bytes mix channel by channel with a frame's
// (opaque pictures only; the alpha bytes of RGB32 are 0xFF).
QImage blendSource(const QImage& picture, const QSize& size) {
  QImage fitted = picture.size() == size
                      ? picture
                      : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (fitted.format() != QImage::Format_ARGB32_Premultiplied && fitted.format() != QImage::Format_RGB32)
    fitted = fitted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return fitted;
}

}  // namespace

media::Frame blendImages(const QImage& from, const QImage& to, double width, double height, double mix) {
  if (from.isNull() || to.isNull()) return nullptr;
  const std::optional<QSize> size = frameSize(width, height);
  if (!size) return nullptr;
  const QImage a = blendSource(from, *size);
  const QImage b = blendSource(to, *size);
  if (a.isNull() || b.isNull()) return nullptr;
  Result<media::Frame> created = media::PixelBufferPool::shared().create(size->width(), size->height());
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  if (!lock.ok()) return nullptr;
  blendRows(a.constBits(), static_cast<size_t>(a.bytesPerLine()), b.constBits(), static_cast<size_t>(b.bytesPerLine()),
            lock.data(), frame->bytesPerRow(), static_cast<size_t>(size->width()) * 4, size->height(),
            blendWeight(mix));
  return frame;
}

}  // namespace tamberlo::render
