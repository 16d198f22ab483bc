#include "platform/media/looping_player.h"

#include <cstring>

#include "platform/log/log.h"
#include "platform/media/av_support.h"
#include "tamberlo/build_config.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace tamberlo::media {
namespace {

constexpr int32_t kNanosecondScale = 1000000000;
constexpr int64_t kFallbackFrameNanos = kNanosecondScale / 30;

const log::Logger& logger() {
  static const log::Logger instance(build::kAppBundleID, "media");
  return instance;
}

int64_t nanos(const MediaTime& time) { return time.convertScale(kNanosecondScale).value; }

}  // namespace

// Worker-thread side: demuxing, decoding and the loop's own bookkeeping.
class LoopingPlayer::Decoder {
 public:
  bool open(const std::string& location) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, location.c_str(), nullptr, nullptr) < 0) return false;
    format_.reset(raw);
    if (avformat_find_stream_info(format_.get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex_ < 0 || !codec) return false;
    // Muted: every other stream is skipped by the demuxer.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* stream = format_->streams[streamIndex_];
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) return false;
    codec_->thread_count = 1;
    codec_->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return false;
    timeBase_ = stream->time_base;
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    return packet_ && frame_;
  }

  // The next decoded picture, or null at the end of the file.
  AVFrame* next() {
    for (;;) {
      const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
      if (rc == 0) {
        note(frame_.get());
        return frame_.get();
      }
      // The end, or a decoder that failed while emptying: either way this copy is over.
      if (rc == AVERROR_EOF || draining_) return nullptr;
      // Any other error was one damaged picture: go on with the next packet.
      if (av_read_frame(format_.get(), packet_.get()) < 0) {
        draining_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (packet_->stream_index == streamIndex_) avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
    }
  }

  // Back to the first picture, with the decoder emptied, for the next copy of the movie.
  bool rewind() {
    draining_ = false;
    avcodec_flush_buffers(codec_.get());
    const AVStream* stream = format_->streams[streamIndex_];
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    return avformat_seek_file(format_.get(), streamIndex_, INT64_MIN, start, start, 0) >= 0 ||
           av_seek_frame(format_.get(), streamIndex_, start, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  // Time of a picture from the movie's first picture, in nanoseconds.
  int64_t offsetNanos(const AVFrame* frame) const {
    return av_rescale_q(pts(frame) - firstPts_, timeBase_, AVRational{1, kNanosecondScale});
  }

  // One copy's length: from the first picture to the end of the last one.
  int64_t periodNanos() const {
    const int64_t period = av_rescale_q(endPts_ - firstPts_, timeBase_, AVRational{1, kNanosecondScale});
    return period > 0 ? period : kFallbackFrameNanos;
  }

  const AVFrame* frame() const { return frame_.get(); }

 private:
  int64_t pts(const AVFrame* frame) const {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : lastPts_ + lastDelta_;
  }

  void note(AVFrame* frame) {
    const int64_t p = pts(frame);
    if (!havePts_) {
      firstPts_ = p;
      havePts_ = true;
    } else if (p > lastPts_) {
      lastDelta_ = p - lastPts_;
    }
    const int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : lastDelta_;
    if (p + duration > endPts_) endPts_ = p + duration;
    lastPts_ = p;
    frame->best_effort_timestamp = p;
  }

  av::InputFormatPtr format_;
  av::CodecContextPtr codec_;
  av::PacketPtr packet_;
  av::AVFramePtr frame_;
  AVRational timeBase_{1, 1};
  int streamIndex_ = -1;
  bool draining_ = false;
  bool havePts_ = false;
  int64_t firstPts_ = 0;
  int64_t lastPts_ = 0;
  int64_t lastDelta_ = 0;
  int64_t endPts_ = 0;
};

bool LoopingPlayer::isPlayable(const std::string& location) {
  av::quietLibraryLogging();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, location.c_str(), nullptr, nullptr) < 0) return false;
  av::InputFormatPtr format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  return av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0) >= 0 && codec;
}

LoopingPlayer::LoopingPlayer(std::string location, int width, int height)
    : location_(std::move(location)), width_(width), height_(height) {
  av::quietLibraryLogging();
  worker_ = std::thread([this] { run(); });
}

LoopingPlayer::~LoopingPlayer() { stop(); }

void LoopingPlayer::play() {
  std::lock_guard lock(mutex_);
  playing_ = true;
  if (!clockRunning_ && !ahead_.empty()) {
    epochNanos_ = nanos(hostTimeNow());
    clockRunning_ = true;
  }
}

void LoopingPlayer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ahead_.clear();
  }
  room_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

MediaTime LoopingPlayer::itemTimeForHostTime(const MediaTime& hostTime) const {
  std::lock_guard lock(mutex_);
  if (!clockRunning_ || !hostTime.isValid()) return MediaTime::invalid();
  return MediaTime::make(nanos(hostTime) - epochNanos_, kNanosecondScale);
}

bool LoopingPlayer::hasNewPixelBufferForItemTime(const MediaTime& itemTime) const {
  if (!itemTime.isValid()) return false;
  const int64_t t = nanos(itemTime);
  std::lock_guard lock(mutex_);
  return !stopped_ && !ahead_.empty() && ahead_.front().time <= t;
}

Frame LoopingPlayer::copyPixelBufferForItemTime(const MediaTime& itemTime) {
  if (!itemTime.isValid()) return nullptr;
  const int64_t t = nanos(itemTime);
  Frame due;
  {
    std::lock_guard lock(mutex_);
    while (!ahead_.empty() && ahead_.front().time <= t) {
      due = std::move(ahead_.front().frame);
      ahead_.pop_front();
    }
  }
  if (due) room_.notify_one();
  return due;
}

bool LoopingPlayer::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

int LoopingPlayer::loopCount() const {
  std::lock_guard lock(mutex_);
  return loops_;
}

bool LoopingPlayer::push(Decoded decoded) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return stopped_ || ahead_.size() < kFramesAhead; });
  if (stopped_) return false;
  ahead_.push_back(std::move(decoded));
  if (playing_ && !clockRunning_) {
    epochNanos_ = nanos(hostTimeNow());
    clockRunning_ = true;
  }
  return true;
}

void LoopingPlayer::run() {
  Decoder decoder;
  auto giveUp = [this] {
    logger().error("cannot play %s: not a readable movie with video", location_.c_str());
    std::lock_guard lock(mutex_);
    failed_ = true;
  };
  if (!decoder.open(location_)) return giveUp();
  av::Scaler scaler;
  int64_t copyStart = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      ++loops_;
    }
    int pictures = 0;
    while (const AVFrame* picture = decoder.next()) {
      const auto format = static_cast<AVPixelFormat>(picture->format);
      Result<Frame> created = PixelBufferPool::shared().create(width_, height_);
      if (!created) return giveUp();
      Frame out = std::move(*created);
      {
        PixelBufferLock lock(out, kLockNone);
        if (!lock.ok() || !scaler.configure(picture->width, picture->height, format, width_, height_,
                                            AV_PIX_FMT_BGRA, picture->colorspace,
                                            picture->color_range == AVCOL_RANGE_JPEG)) {
          continue;
        }
        uint8_t* dst[4] = {lock.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {static_cast<int>(out->bytesPerRow()), 0, 0, 0};
        sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height, dst, dstStride);
      }
      if (!push(Decoded{copyStart + decoder.offsetNanos(picture), std::move(out)})) return;
      ++pictures;
    }
    // A pass without a single picture would spin for ever: the movie is unusable.
    if (pictures == 0) return giveUp();
    copyStart += decoder.periodNanos();
    if (!decoder.rewind()) return giveUp();
  }
}

}  // namespace tamberlo::media
