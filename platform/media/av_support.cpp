/*
 * Prepares swscale contexts, turns FFmpeg error codes into Error values and routes FFmpeg's
 * messages into the program's log. Scaler keeps one context together with the settings it was made
 * for. A message goes from FFmpeg to forward(), which joins pieces into lines per thread, and then
 * past withinRate(), whose counters all threads share, to the "ffmpeg" logger. None of that
 * happens until forwardLibraryLogging() has been called.
 */
#include "platform/media/av_support.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/log/log.h"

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
  // A format without a descriptor counts as not RGB.
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

Result<void> Scaler::configure(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat,
                       int yuvColorspace, bool yuvFullRange) {
  // Colorspace and range are part of the key, so a change in either remakes the context just as a
  // new size does.
  const int key[8] = {srcW, srcH, srcFormat, dstW, dstH, dstFormat, yuvColorspace, yuvFullRange ? 1 : 0};
  if (ctx_ && std::equal(key, key + 8, key_)) return {};
  // This frees the previous context, so a pointer taken from get() before is no longer valid.
  // After a failure ctx_ is empty and the next call tries again, whatever key_ holds.
  ctx_.reset(sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!ctx_) return av::ffmpegError(AVERROR(EINVAL), "the scaler cannot convert between these pictures");
  std::copy(key, key + 8, key_);
  // The matrix and range apply to whichever side is YUV; swscale's default is BT.601 limited.
  const int* table = coefficientsFor(yuvColorspace);
  const bool srcYuv = !isRgb(srcFormat);
  const bool dstYuv = !isRgb(dstFormat);
  // The YUVJ formats are full range by definition, whatever the caller passed.
  const bool mjpegRange = srcFormat == AV_PIX_FMT_YUVJ420P || srcFormat == AV_PIX_FMT_YUVJ422P ||
                          srcFormat == AV_PIX_FMT_YUVJ444P;
  // An RGB side is given as full range (1). The last three values are neutral: brightness 0, then
  // contrast and saturation of 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(ctx_.get(), table, srcYuv ? (yuvFullRange || mjpegRange) : 1, table,
                           dstYuv ? yuvFullRange : 1, 0, 1 << 16, 1 << 16);
  return {};
}

std::string errorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

Error avError(const std::string& what, int averror) { return ffmpegError(averror, what + ": " + errorText(averror)); }

namespace {

log::Level levelOf(int avLevel) {
  // FFmpeg's numbers grow as severity falls, so fatal and panic messages also land in Error.
  if (avLevel <= AV_LOG_ERROR) return log::Level::Error;
  if (avLevel <= AV_LOG_WARNING) return log::Level::Warning;
  if (avLevel <= AV_LOG_INFO) return log::Level::Info;
  return log::Level::Debug;
}

int avLevelFor(log::Level least) {
  switch (least) {
    case log::Level::Debug: return AV_LOG_DEBUG;
    case log::Level::Info: return AV_LOG_INFO;
    // FFmpeg has no level between info and warning. Info ranks below Default here, so Warning is
    // the nearest that lets nothing unwanted through.
    case log::Level::Default:
    case log::Level::Warning: return AV_LOG_WARNING;
    case log::Level::Error: return AV_LOG_ERROR;
  }
  return AV_LOG_WARNING;
}

// A webcam sending broken JPEGs makes the decoder complain 30 times a second: the log takes a
// few lines a second and counts the rest.
bool withinRate(const log::Logger& logger) {
  constexpr int kLinesPerSecond = 10;
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point windowStart;
  static int lines = 0, dropped = 0;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  // A window closes only when a later message arrives, and that message brings the notice. Of 30
  // messages in one second, 10 are written and 20 counted.
  if (now - windowStart >= std::chrono::seconds(1)) {
    if (dropped > 0) logger.notice("%d more FFmpeg messages in one second were left out", dropped);
    windowStart = now;
    lines = dropped = 0;
  }
  if (++lines <= kLinesPerSecond) return true;
  ++dropped;
  return false;
}

// FFmpeg hands over pieces of lines; each thread gathers its own until the line ends.
void forward(void* context, int avLevel, const char* format, va_list args) {
  // FFmpeg calls a custom callback for every message whatever the level set, so the filter has to
  // be here.
  if (avLevel > av_log_get_level()) return;
  const log::Logger& logger = log::appLogger("ffmpeg");
  thread_local std::string pending;
  thread_local int printPrefix = 1;
  char piece[1024];
  // printPrefix carries over between calls: FFmpeg sets it when a piece ends a line, so the prefix
  // appears only where a new line starts.
  av_log_format_line2(context, avLevel, format, args, piece, sizeof piece, &printPrefix);
  pending += piece;
  if (pending.empty() || pending.back() != '\n') return;
  pending.pop_back();
  // The line takes the level of its last piece. Blank lines are dropped before they count against
  // the rate.
  if (!pending.empty() && withinRate(logger)) logger.log(levelOf(avLevel), "%s", pending.c_str());
  pending.clear();
}

}  // namespace

void forwardLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(avLevelFor(log::threshold()));
    av_log_set_callback(forward);
  });
}

}  // namespace tamberlo::media::av
