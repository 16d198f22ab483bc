// RAII holders and small helpers for the FFmpeg objects used by the movie writer, the looping
// player and the capture layer. Internal to platform/: nothing outside it includes FFmpeg headers.
//
// Threads: none of its own; each object belongs to the one thread that uses it.
// Failures: an Error in the ffmpeg domain whose code is FFmpeg's (a negative AVERROR value) and
// whose message carries FFmpeg's words for it.
#pragma once

#include <memory>
#include <string>

#include "platform/base/error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tamberlo::media::av {

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct InputFormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;

// An output context owns its AVIOContext once the file is open.
struct OutputFormatDeleter {
  void operator()(AVFormatContext* f) const {
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;

// A cached scaler: remade only when the source or destination geometry changes.
class Scaler {
 public:
  // Colour details of the YUV side: colorspace (AVCOL_SPC_*) and full range or not. Fails when
  // swscale cannot convert between the two (an unknown format, a zero size, no memory).
  Result<void> configure(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat,
                 int yuvColorspace = AVCOL_SPC_UNSPECIFIED, bool yuvFullRange = false);
  SwsContext* get() const { return ctx_.get(); }

 private:
  std::unique_ptr<SwsContext, SwsDeleter> ctx_;
  int key_[8] = {};
};

// FFmpeg's words for an AVERROR code.
std::string errorText(int averror);
// "what: <FFmpeg's words>", with the AVERROR code as an ffmpeg code.
Error avError(const std::string& what, int averror);
// An AVERROR code with words of the caller's own.
inline Error ffmpegError(int averror, std::string words) {
  return Error{ErrorDomain::ffmpeg, averror, std::move(words)};
}

// FFmpeg's own messages go to the system log (category "ffmpeg") instead of stderr, a line at a
// time, at the level that matches theirs: error, warning, info, and debug for its verbose and
// debug chatter. FFmpeg filters at its end by the same least level. Once per process; any thread.
void forwardLibraryLogging();

}  // namespace tamberlo::media::av
