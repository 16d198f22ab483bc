#include "platform/media/looping_player.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "platform/log/log.h"
#include "platform/media/av_support.h"
#include "platform/base/named_thread.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace tamberlo::media {
namespace {

constexpr int32_t kNanosecondScale = 1000000000;
constexpr int64_t kFallbackFrameNanos = kNanosecondScale / 30;

const log::Logger& logger() { return log::appLogger("media"); }

int64_t nanos(const MediaTime& time) { return time.convertScale(kNanosecondScale).value; }

}  // namespace

// Worker-thread side: demuxing, decoding and the loop's own bookkeeping.
class LoopingPlayer::Decoder {
 public:
  // Every blocking step of the library asks `interrupt` whether to give up: at once once the
  // player stopped, and when one step (opening, or reading one packet) took too long.
  explicit Decoder(const std::atomic<bool>& stopped) : stopped_(stopped) {}

  bool open(const std::string& location) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return false;
    raw->interrupt_callback = AVIOInterruptCB{&Decoder::interrupt, this};
    armDeadline();
    // On failure the library frees the context itself.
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
      armDeadline();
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

  // The last step was given up because it took too long.
  bool timedOut() const { return timedOut_; }

 private:
  static int interrupt(void* opaque) {
    auto* self = static_cast<Decoder*>(opaque);
    if (self->stopped_.load()) return 1;
    if (std::chrono::steady_clock::now() < self->deadline_) return 0;
    self->timedOut_ = true;
    return 1;
  }
  void armDeadline() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
  }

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

  const std::atomic<bool>& stopped_;
  std::chrono::steady_clock::time_point deadline_{};
  bool timedOut_ = false;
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

namespace {

// Only a regular file is read: opening a FIFO waits for a writer for ever, and no interrupt
// reaches a thread blocked in open().
bool isRegularFile(const std::string& location) {
  struct stat info {};
  return ::stat(location.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool LoopingPlayer::isPlayable(const std::string& location) {
  av::forwardLibraryLogging();
  if (!isRegularFile(location)) return false;
  const std::atomic<bool> never{false};
  Decoder decoder(never);
  return decoder.open(location);
}

LoopingPlayer::LoopingPlayer(std::string location, int width, int height) : state_(std::make_shared<State>()) {
  state_->location = std::move(location);
  state_->width = width;
  state_->height = height;
  av::forwardLibraryLogging();
  worker_ = startNamedThread("tamberlo.player", [state = state_] { run(state); });
}

LoopingPlayer::~LoopingPlayer() {
  stop();
  // The worker holds the state and ends by itself; nothing here waits for it.
  if (worker_.joinable()) worker_.detach();
}

void LoopingPlayer::play() {
  std::lock_guard lock(state_->mutex);
  state_->playing = true;
  // The worker starts the clock itself when its first picture comes after this.
  if (!state_->clockRunning && !state_->ahead.isEmpty()) {
    state_->epochNanos = nanos(hostTimeNow());
    state_->clockRunning = true;
  }
}

void LoopingPlayer::stop() {
  state_->stopped = true;
  // Also ends a put waiting for room: the worker sees the stop at once.
  state_->ahead.close();
}

MediaTime LoopingPlayer::itemTimeForHostTime(const MediaTime& hostTime) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->clockRunning || !hostTime.isValid()) return MediaTime::invalid();
  return MediaTime::make(nanos(hostTime) - state_->epochNanos, kNanosecondScale);
}

bool LoopingPlayer::hasNewPixelBufferForItemTime(const MediaTime& itemTime) const {
  if (!itemTime.isValid()) return false;
  const int64_t t = nanos(itemTime);
  return !state_->stopped && state_->ahead.frontMatches([t](const Decoded& decoded) { return decoded.time <= t; });
}

Frame LoopingPlayer::copyPixelBufferForItemTime(const MediaTime& itemTime) {
  if (!itemTime.isValid()) return nullptr;
  const int64_t t = nanos(itemTime);
  std::optional<Decoded> due = state_->ahead.takeLastWhile([t](const Decoded& decoded) { return decoded.time <= t; });
  return due ? std::move(due->frame) : nullptr;
}

bool LoopingPlayer::failed() const {
  std::lock_guard lock(state_->mutex);
  return state_->failed;
}

std::string LoopingPlayer::failureReason() const {
  std::lock_guard lock(state_->mutex);
  return state_->failureReason;
}

bool LoopingPlayer::isStill() const {
  std::lock_guard lock(state_->mutex);
  return state_->still;
}

int LoopingPlayer::loopCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->loops;
}

bool LoopingPlayer::push(State& state, Decoded decoded) {
  if (!state.ahead.put(std::move(decoded))) return false;  // stopped
  // play() starts the clock itself if it comes after this picture.
  std::lock_guard lock(state.mutex);
  if (state.playing && !state.clockRunning) {
    state.epochNanos = nanos(hostTimeNow());
    state.clockRunning = true;
  }
  return true;
}

void LoopingPlayer::run(const std::shared_ptr<State>& shared) {
  State& state = *shared;
  Decoder decoder(state.stopped);
  auto giveUp = [&state](const std::string& reason) {
    if (state.stopped) return;  // a stop interrupts the library: that is no fault of the movie
    logger().error("cannot play %s: %s", state.location.c_str(), reason.c_str());
    std::lock_guard lock(state.mutex);
    state.failed = true;
    state.failureReason = reason;
  };
  const std::string unreadable = "not a readable movie with video";
  const auto slow = [&decoder, &unreadable] {
    return decoder.timedOut()
               ? "it did not answer within " + std::to_string(kOpenTimeoutMs / 1000) + " seconds"
               : unreadable;
  };
  if (!isRegularFile(state.location)) return giveUp("not a regular file");
  if (!decoder.open(state.location)) return giveUp(slow());
  av::Scaler scaler;
  int64_t copyStart = 0;
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (state.stopped) return;
      ++state.loops;
    }
    int pictures = 0;
    while (const AVFrame* picture = decoder.next()) {
      // A moving picture larger than the frame costs a core or more to decode 30 times a second
      // only to be scaled down (a 4K H.264 loop about half of one): Tamberlo records its loops
      // at the frame's size, so a larger one is refused, in words, rather than played. A single
      // picture of any size is decoded once and kept, so it may stay.
      if (pictures == 1 && (picture->width > state.width || picture->height > state.height)) {
        return giveUp("it is " + std::to_string(picture->width) + " x " + std::to_string(picture->height) +
                      ", larger than the camera's " + std::to_string(state.width) + " x " +
                      std::to_string(state.height));
      }
      const auto format = static_cast<AVPixelFormat>(picture->format);
      Result<Frame> created = PixelBufferPool::shared().create(state.width, state.height);
      if (!created) return giveUp("no memory for its pictures");
      Frame out = std::move(*created);
      {
        PixelBufferLock lock(out, kLockNone);
        if (!lock.ok() || !scaler.configure(picture->width, picture->height, format, state.width, state.height,
                                            AV_PIX_FMT_BGRA, picture->colorspace,
                                            picture->color_range == AVCOL_RANGE_JPEG)) {
          continue;
        }
        uint8_t* dst[4] = {lock.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {static_cast<int>(out->bytesPerRow()), 0, 0, 0};
        sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height, dst, dstStride);
      }
      if (!push(state, Decoded{copyStart + decoder.offsetNanos(picture), std::move(out)})) return;
      ++pictures;
    }
    if (state.stopped) return;
    // A pass without a single picture would spin for ever: the movie is unusable.
    if (pictures == 0) return giveUp(slow());
    // A movie of one picture (a still image taken for a loop) shows that picture for ever:
    // decoding it again on every pass would cost a core to show nothing new.
    if (pictures == 1 && copyStart == 0) {
      std::lock_guard lock(state.mutex);
      state.still = true;
      return;
    }
    copyStart += decoder.periodNanos();
    if (!decoder.rewind()) return giveUp(unreadable);
  }
}

}  // namespace tamberlo::media
