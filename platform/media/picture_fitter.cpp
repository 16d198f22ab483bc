/*
 * Fits a decoded picture into a BGRA frame from the shared pool. fit works out the shown size from
 * the pixel aspect and orientation, place centres it, fillBlack paints the bars, and scale writes
 * the pixels. An upright picture is scaled straight into the frame; a turned one goes through the
 * scratch picture unturned_ and is then copied pixel by pixel. scaler_ and unturned_ are reused
 * between calls.
 */
#include "platform/media/picture_fitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamberlo::media {
namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;  // B, G, R 0 and alpha 255, as BGRA bytes

// from and count are in pixels, not bytes; a count of 0 writes nothing.
void fillRow(uint8_t* row, int from, int count) {
  std::fill_n(reinterpret_cast<uint32_t*>(row) + from, count, kOpaqueBlack);
}

}  // namespace

PictureFitter::Placement PictureFitter::place(double displayWidth, double displayHeight, int frameWidth,
                                              int frameHeight) {
  // Written as a negated comparison so that NaN is caught as well as zero and negative sizes; such
  // a picture gets the whole frame.
  if (!(displayWidth > 0) || !(displayHeight > 0)) return {0, 0, frameWidth, frameHeight};
  // A 1440 × 1080 picture in a 1280 × 720 frame gives min(0.889, 0.667), so it becomes 960 × 720
  // at x 160, y 0.
  const double s = std::min(frameWidth / displayWidth, frameHeight / displayHeight);
  Placement at;
  // A very flat or narrow picture could round to 0 pixels, and rounding must not pass the frame's
  // edge, hence both bounds.
  at.width = std::clamp(static_cast<int>(std::lround(displayWidth * s)), 1, frameWidth);
  at.height = std::clamp(static_cast<int>(std::lround(displayHeight * s)), 1, frameHeight);
  // When the spare width is odd, the division leaves the extra column on the right.
  at.x = (frameWidth - at.width) / 2;
  at.y = (frameHeight - at.height) / 2;
  return at;
}

void PictureFitter::fillBlack(uint8_t* pixels, size_t stride, int frameWidth, int frameHeight, const Placement& at) {
  // A pooled buffer holds an old picture: every pixel outside the picture is written.
  for (int y = 0; y < frameHeight; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    if (y < at.y || y >= at.y + at.height) {
      fillRow(row, 0, frameWidth);
      continue;
    }
    fillRow(row, 0, at.x);
    fillRow(row, at.x + at.width, frameWidth - at.x - at.width);
  }
}

Result<void> PictureFitter::scale(const AVFrame* picture, int width, int height, uint8_t* target, int stride) {
  if (Result<void> configured =
          scaler_.configure(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format), width,
                            height, AV_PIX_FMT_BGRA, picture->colorspace, picture->color_range == AVCOL_RANGE_JPEG);
      !configured) {
    return configured;
  }
  // BGRA is a packed format, so only the first plane is used.
  uint8_t* dst[4] = {target, nullptr, nullptr, nullptr};
  const int dstStride[4] = {stride, 0, 0, 0};
  if (sws_scale(scaler_.get(), picture->data, picture->linesize, 0, picture->height, dst, dstStride) <= 0) {
    return av::ffmpegError(AVERROR(EINVAL), "a picture could not be scaled");
  }
  return {};
}

Result<Frame> PictureFitter::fit(const AVFrame* picture, AVRational pixelAspect, const Orientation& o) {
  // Stored pixels need not be square: 720 wide at 16:15 shows as 768. An aspect of 0 gives width
  // 0, which place answers with the whole frame.
  const double wide = picture->width * av_q2d(pixelAspect);
  const double shownWidth = o.swapsSides() ? picture->height : wide;
  const double shownHeight = o.swapsSides() ? wide : picture->height;
  const Placement at = place(shownWidth, shownHeight, frameWidth_, frameHeight_);

  Result<Frame> created = PixelBufferPool::shared().create(frameWidth_, frameHeight_);
  if (!created) return av::ffmpegError(AVERROR(ENOMEM), "no memory for the movie's frames");
  Frame frame = std::move(*created);
  PixelBufferLock lock(frame, kLockNone);
  if (!lock.ok()) return av::ffmpegError(AVERROR(ENOMEM), "the movie's frames could not be written");
  const size_t stride = frame->bytesPerRow();
  // Top-left pixel of the placed picture, at 4 bytes per pixel; rows below it are still a full
  // frame stride apart.
  uint8_t* origin = lock.data() + static_cast<size_t>(at.y) * stride + static_cast<size_t>(at.x) * 4;
  fillBlack(lock.data(), stride, frameWidth_, frameHeight_, at);

  if (o.isIdentity()) {
    if (Result<void> scaled = scale(picture, at.width, at.height, origin, static_cast<int>(stride)); !scaled) {
      return std::move(scaled).error();
    }
    return frame;
  }
  // Scaled as stored, then turned: swscale only scales.
  const int sw = o.swapsSides() ? at.height : at.width;
  // These are the sizes before the turn: a quarter turn that lands as 405 × 720 is scaled to 720 ×
  // 405 first.
  const int sh = o.swapsSides() ? at.width : at.height;
  unturned_.resize(static_cast<size_t>(sw) * sh);
  if (Result<void> scaled = scale(picture, sw, sh, reinterpret_cast<uint8_t*>(unturned_.data()), sw * 4); !scaled) {
    return std::move(scaled).error();
  }
  // X = a·x + c·y + tx, Y = b·x + d·y + ty; walked backwards: x = a·(X − tx) + b·(Y − ty),
  // y = c·(X − tx) + d·(Y − ty), which holds because the matrix is orthogonal.
  const int tx = -(std::min(0, o.a * (sw - 1)) + std::min(0, o.c * (sh - 1)));
  // Each min is the lowest value its term reaches, so the shift brings the smallest turned
  // coordinate to 0 and keeps every index inside the picture.
  const int ty = -(std::min(0, o.b * (sw - 1)) + std::min(0, o.d * (sh - 1)));
  for (int Y = 0; Y < at.height; ++Y) {
    auto* row = reinterpret_cast<uint32_t*>(origin + static_cast<size_t>(Y) * stride);
    // Source position for X = 0. With a 0, b 1, c −1, d 0 and a 3 × 2 scaled picture, tx is 1 and
    // ty 0, so row 0 starts at x 0, y 1 and steps to y 0: the left column read upwards, a
    // clockwise quarter turn.
    int x = o.a * (0 - tx) + o.b * (Y - ty);
    int y = o.c * (0 - tx) + o.d * (Y - ty);
    for (int X = 0; X < at.width; ++X, x += o.a, y += o.c) {
      row[X] = unturned_[static_cast<size_t>(y) * sw + x];
    }
  }
  return frame;
}

}  // namespace tamberlo::media
