#include "platform/media/av_support.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace tamberlo::media::av {
namespace {

const int* coefficientsFor(int colorspace) {
  switch (colorspace) {
    case AVCOL_SPC_BT709:
      return sws_getCoefficients(SWS_CS_ITU709);
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return sws_getCoefficients(SWS_CS_BT2020);
    default:
      return sws_getCoefficients(SWS_CS_DEFAULT);
  }
}

bool isRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

Result<void> Scaler::configure(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat,
                       int yuvColorspace, bool yuvFullRange) {
  const int key[8] = {srcW, srcH, srcFormat, dstW, dstH, dstFormat, yuvColorspace, yuvFullRange ? 1 : 0};
  if (ctx_ && std::equal(key, key + 8, key_)) return {};
  ctx_.reset(sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!ctx_) return Error{AVERROR(EINVAL), "the scaler cannot convert between these pictures"};
  std::copy(key, key + 8, key_);
  // The matrix and range apply to whichever side is YUV; swscale's default is BT.601 limited.
  const int* table = coefficientsFor(yuvColorspace);
  const bool srcYuv = !isRgb(srcFormat);
  const bool dstYuv = !isRgb(dstFormat);
  const bool mjpegRange = srcFormat == AV_PIX_FMT_YUVJ420P || srcFormat == AV_PIX_FMT_YUVJ422P ||
                          srcFormat == AV_PIX_FMT_YUVJ444P;
  sws_setColorspaceDetails(ctx_.get(), table, srcYuv ? (yuvFullRange || mjpegRange) : 1, table,
                           dstYuv ? yuvFullRange : 1, 0, 1 << 16, 1 << 16);
  return {};
}

std::string errorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

Error avError(const std::string& what, int averror) { return Error{averror, what + ": " + errorText(averror)}; }

void quietLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace tamberlo::media::av
