/*
 * Places a small 16:9 camera picture in a corner of a video frame, with rounded corners and a thin
 * border. insetRect works out the place, insetPicture makes a half-size picture of a camera frame,
 * and composeInset copies the base frame and has an InsetPainter draw the picture into the copy.
 * The painter keeps its mask, border and scratch images between calls, so one painter must not
 * draw on two threads at once. The corner and size names convert to text and back.
 */
#include "app/render/camera_inset.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/render/frame_renderer.h"

namespace tamberlo::render {
namespace {

// In pixels of a 1280-wide frame; other widths scale alike.
constexpr double kMargin = 32.0;
// Taken for the medium inset: makeShape scales this and the border by the inset's own width, not
// by the frame's.
constexpr double kRadius = 14.0;
constexpr double kBorder = 2.0;

double scaleOf(const QSize& frame) { return frame.width() / 1280.0; }

// The largest centred 16:9 part of a picture of `size`.
QRect sixteenByNine(const QSize& size) {
  // Compared by cross-multiplying, which keeps it in whole numbers: 2560 × 1080 loses its sides
  // (1920 wide from x 320), 640 × 480 its top and bottom (360 high from y 60).
  if (size.width() * 9 > size.height() * 16) {
    const int w = size.height() * 16 / 9;
    return {(size.width() - w) / 2, 0, w, size.height()};
  }
  const int h = size.width() * 9 / 16;
  return {0, (size.height() - h) / 2, size.width(), h};
}

// Each byte of a premultiplied pixel times a / 255, rounded.
inline uint32_t byteMul(uint32_t x, uint32_t a) {
  // Two bytes at a time, each in a 16-bit lane. Adding the product's own high byte and 0x80 before
  // the shift divides by 255 with rounding: 200 times 128 is 25600, plus 100 plus 128 is 25828,
  // and the high byte is 100. The largest sum, 65407, still fits its lane.
  uint32_t t = (x & 0xFF00FFu) * a;
  t = ((t + ((t >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
  x = ((x >> 8) & 0xFF00FFu) * a;
  x = (x + ((x >> 8) & 0xFF00FFu) + 0x800080u) & 0xFF00FF00u;
  return x | t;
}

// The rounded-up mean of two pixels, each byte on its own.
inline uint32_t mean(uint32_t a, uint32_t b) { return (a | b) - (((a ^ b) & 0xFEFEFEFEu) >> 1); }

}  // namespace

QString insetCornerName(InsetCorner corner) {
  switch (corner) {
    case InsetCorner::topLeft: return QStringLiteral("top-left");
    case InsetCorner::topRight: return QStringLiteral("top-right");
    case InsetCorner::bottomLeft: return QStringLiteral("bottom-left");
    case InsetCorner::bottomRight: return QStringLiteral("bottom-right");
  }
  return {};
}

QString insetSizeName(InsetSize size) {
  switch (size) {
    case InsetSize::small: return QStringLiteral("small");
    case InsetSize::medium: return QStringLiteral("medium");
    case InsetSize::large: return QStringLiteral("large");
  }
  return {};
}

// Matches the texts of insetCornerName in any letter case; an unknown name gives nullopt, not a
// default.
std::optional<InsetCorner> insetCornerNamed(const QString& name) {
  for (InsetCorner corner : kInsetCorners)
    if (name.compare(insetCornerName(corner), Qt::CaseInsensitive) == 0) return corner;
  return std::nullopt;
}

std::optional<InsetSize> insetSizeNamed(const QString& name) {
  for (InsetSize size : kInsetSizes)
    if (name.compare(insetSizeName(size), Qt::CaseInsensitive) == 0) return size;
  return std::nullopt;
}

double insetWidthShare(InsetSize size) {
  switch (size) {
    case InsetSize::small: return 1.0 / 4.0;
    case InsetSize::medium: return 1.0 / 3.0;
    case InsetSize::large: return 2.0 / 5.0;
  }
  return 1.0 / 3.0;
}

// Medium at the bottom right of 1280 × 720 with nothing to clear: margin 32, size 427 × 240, so x
// is 821 and y 448. An empty frame gives an empty rect, which draw skips.
QRect insetRect(const CameraInset& inset, const QSize& frame, int clearBottom) {
  if (frame.isEmpty()) return {};
  const double scale = scaleOf(frame);
  const int margin = static_cast<int>(std::lround(kMargin * scale));
  const int width = static_cast<int>(std::lround(frame.width() * insetWidthShare(inset.size)));
  const int height = static_cast<int>(std::lround(width * 9.0 / 16.0));
  const bool left = inset.corner == InsetCorner::topLeft || inset.corner == InsetCorner::bottomLeft;
  const bool top = inset.corner == InsetCorner::topLeft || inset.corner == InsetCorner::topRight;
  const int x = left ? margin : frame.width() - margin - width;
  int y = margin;
  // The top margin wins over clearBottom: with 500 to clear, y would be -52 and becomes 32, so the
  // inset may then reach into the cleared strip.
  if (!top) y = std::max(margin, frame.height() - std::max(0, clearBottom) - margin - height);
  return {x, y, width, height};
}

void InsetPainter::makeShape(const QSize& size) {
  shapeSize_ = size;
  const double scale = size.width() / (1280.0 / 3.0);  // the medium inset's proportions
  const double radius = std::max(2.0, kRadius * scale);
  // Full thickness from about 284 pixels of inset width upwards; narrower insets get a thinner
  // line, but never below one pixel.
  const double border = std::max(1.0, kBorder * std::min(1.0, scale * 1.5));
  const QRectF whole(0, 0, size.width(), size.height());
  mask_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  mask_.fill(Qt::transparent);
  border_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  border_.fill(Qt::transparent);
  {
    QPainter p(&mask_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(whole, radius, radius);
  }
  {
    QPainter p(&border_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    // A faint dark edge outside the light one, so the inset stands apart from a white card too.
    p.setPen(QPen(QColor(0, 0, 0, 90), 1.0));
    p.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.setPen(QPen(QColor(255, 255, 255, 225), border));
    // The dark line fills the outermost pixel, so the light one starts one pixel in: a border of 2
    // is centred at 2 and covers 1 to 3.
    const double in = 1.0 + border / 2.0;
    p.drawRoundedRect(whole.adjusted(in, in, -in, -in), radius - in, radius - in);
  }
}

void InsetPainter::draw(QImage& canvas, const QRect& rect, const QImage& camera, bool mirrored) {
  if (camera.isNull() || rect.isEmpty()) return;
  if (rect.size() != shapeSize_) makeShape(rect.size());
  // A view on the camera's 16:9 part, no pixel copied.
  const QRect crop = sixteenByNine(camera.size());
  // The offset and the format both take four bytes per pixel, so the camera picture must be
  // 32-bit. Halving it first keeps the smooth scaling below a factor of two on at least one side,
  // where it would otherwise skip pixels: 1280 × 720 for a 427 × 240 inset is halved once, to 640
  // × 360.
  QImage source(camera.constBits() + crop.y() * camera.bytesPerLine() + crop.x() * 4, crop.width(), crop.height(),
                camera.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
  while (source.width() >= 2 * rect.width() && source.height() >= 2 * rect.height()) source = halvedPicture(source);
  if (scratch_.size() != rect.size()) scratch_ = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&scratch_);
    // Replaces whatever the last draw left in the reused scratch image instead of blending with
    // it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (mirrored) {
      p.translate(rect.width(), 0);
      p.scale(-1, 1);
    }
    p.drawImage(QRectF(0, 0, rect.width(), rect.height()), source);
    p.resetTransform();
    // Keeps the picture only where the mask is opaque. The border follows the cut, so the mask
    // does not thin its edge as well.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask_);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, border_);
  }
  // Source over, by hand: inside the rounded edge every pixel is opaque and simply copied.
  const QRect visible = rect.intersected(canvas.rect());
  // Only the part on the canvas is walked; an inset wholly outside runs no rows.
  for (int y = visible.top(); y <= visible.bottom(); ++y) {
    const auto* from = reinterpret_cast<const uint32_t*>(scratch_.constScanLine(y - rect.y())) + (visible.x() - rect.x());
    auto* to = reinterpret_cast<uint32_t*>(canvas.scanLine(y)) + visible.x();
    for (int x = 0; x < visible.width(); ++x) {
      const uint32_t pixel = from[x];
      const uint32_t alpha = pixel >> 24;
      // Premultiplied colour never exceeds its alpha, so the sum below cannot carry into the next
      // byte: alpha 128 over an opaque pixel gives 128 + 127 = 255.
      if (alpha == 0xFF)
        to[x] = pixel;
      else if (alpha != 0)
        to[x] = pixel + byteMul(to[x], 0xFF - alpha);
    }
  }
}

// Averages each 2 × 2 block into one pixel; an odd last row or column is dropped. Bytes are
// averaged as they stand and the result is marked premultiplied, so an ARGB32 source must be
// opaque. Other formats, and a null source, give a null image.
QImage halvedPicture(const QImage& source) {
  if (source.format() != QImage::Format_ARGB32_Premultiplied && source.format() != QImage::Format_RGB32 &&
      source.format() != QImage::Format_ARGB32)
    return {};
  const int w = source.width() / 2;
  const int h = source.height() / 2;
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  for (int y = 0; y < h; ++y) {
    const auto* a = reinterpret_cast<const uint32_t*>(source.constScanLine(2 * y));
    const auto* b = reinterpret_cast<const uint32_t*>(source.constScanLine(2 * y + 1));
    auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
    int x = 0;
#if defined(__SSE2__)
    // Four output pixels at a time: the two rows' mean, then the mean of each even and odd pixel.
    for (; x + 4 <= w; x += 4) {
      const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x));
      const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 4));
      const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x));
      const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 4));
      const __m128 rows0 = _mm_castsi128_ps(_mm_avg_epu8(top0, bottom0));
      const __m128 rows1 = _mm_castsi128_ps(_mm_avg_epu8(top1, bottom1));
      // The float shuffle only moves whole pixels: 0, 2, 4, 6 here and 1, 3, 5, 7 below, so each
      // pair of neighbours meets in the last average.
      const __m128i even = _mm_castps_si128(_mm_shuffle_ps(rows0, rows1, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(rows0, rows1, _MM_SHUFFLE(3, 1, 3, 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_avg_epu8(even, odd));
    }
#endif
    // Finishes the up to three pixels left over, or the whole row without SSE2. Both ways average
    // rows first and round up each time, so they agree to the bit: 1, 0, 0, 0 gives 1.
    for (; x < w; ++x) o[x] = mean(mean(a[2 * x], b[2 * x]), mean(a[2 * x + 1], b[2 * x + 1]));
  }
  return out;
}

QImage insetPicture(const media::Frame& picture) { return halvedPicture(previewImageFromFrame(picture)); }

// Leaves the base untouched, since other readers may share it. Returns nullptr without a base, a
// pool buffer or either lock; a null camera picture yields a plain copy.
media::Frame composeInset(const media::Frame& base, const QImage& camera, const QRect& rect, InsetPainter& painter) {
  if (!base) return nullptr;
  Result<media::Frame> created = media::PixelBufferPool::shared().create(base->width(), base->height());
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock source(base, media::kLockReadOnly);
  media::PixelBufferLock target(frame, media::kLockNone);
  if (!source.ok() || !target.ok()) return nullptr;
  const size_t rowBytes = static_cast<size_t>(base->width()) * 4;
  if (base->bytesPerRow() == frame->bytesPerRow()) {
    // One copy is right only while both strides match; otherwise rows go one by one, without their
    // padding.
    std::memcpy(target.data(), source.data(), base->dataSize());
  } else {
    for (size_t row = 0; row < static_cast<size_t>(base->height()); ++row)
      std::memcpy(target.data() + row * frame->bytesPerRow(), source.data() + row * base->bytesPerRow(), rowBytes);
  }
  // Wraps the locked buffer without copying, so what the painter draws lands in the new frame
  // itself.
  QImage canvas(target.data(), frame->width(), frame->height(), static_cast<qsizetype>(frame->bytesPerRow()),
                QImage::Format_ARGB32_Premultiplied);
  // What the camera sends is never mirrored.
  painter.draw(canvas, rect, camera, false);
  return frame;
}

}  // namespace tamberlo::render
