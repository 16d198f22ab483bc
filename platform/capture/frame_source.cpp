#include "platform/capture/frame_source.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/capture/frame_converter.h"
#include "platform/capture/pipewire_source.h"
#include "platform/capture/test_pattern.h"
#include "platform/capture/v4l2_device.h"
#include "platform/media/av_support.h"
#include "platform/media/looping_player.h"
#include "shared/camera_identity.h"

namespace tamberlo::capture {
namespace {

using media::MediaTime;

constexpr int kFramesPerSecond = 30;
constexpr int kV4l2Buffers = 4;

media::MediaTime captureTimeNow() { return media::hostTimeNow().convertScale(kCaptureTimescale); }

// The moments of a camera's pictures at a steady rate on the host clock; a picture whose moment
// has passed while the reader was busy is skipped, as a real camera would.
class PictureClock {
 public:
  struct Due {
    int64_t index;                                // the picture's place in the run, from 0
    std::chrono::steady_clock::time_point moment;  // when it comes due
    // Stamped with the instant it came due, as a sensor stamps its exposure: the time spent
    // making the picture on a busy machine must not shift frames against each other.
    MediaTime stamp() const {
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
      return MediaTime::make(ns, 1000000000).convertScale(kCaptureTimescale);
    }
  };

  void start(std::chrono::steady_clock::duration period) {
    period_ = period;
    start_ = std::chrono::steady_clock::now();
    next_ = 0;
  }

  // Waits for the next picture's moment. Absent, after waiting timeoutMs, when that moment is
  // further off than that.
  std::optional<Due> wait(int timeoutMs) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const int64_t index = std::max(next_, static_cast<int64_t>((now - start_) / period_));
    const auto moment = start_ + index * period_;
    if (moment - now > milliseconds(timeoutMs)) {
      std::this_thread::sleep_for(milliseconds(timeoutMs));
      return std::nullopt;
    }
    std::this_thread::sleep_until(moment);
    return Due{index, moment};
  }

  // The picture at `index` is out; the next one waited for comes after it.
  void passed(int64_t index) { next_ = index + 1; }

 private:
  std::chrono::steady_clock::duration period_{};
  std::chrono::steady_clock::time_point start_;
  int64_t next_ = 0;
};

class V4l2Source final : public FrameSource {
 public:
  Result<void> open(const std::string& node) {
    if (Result<void> opened = device_.open(node); !opened) return opened;
    if (!device_.capabilities().capturesVideo) return posixError(ENODEV, node + " does not capture video");
    return device_.negotiate(camera::kFrameWidth, camera::kFrameHeight, kFramesPerSecond);
  }

  Result<void> start(int width, int height) override {
    converter_ = std::make_unique<FrameConverter>(width, height);
    return device_.startStreaming(kV4l2Buffers);
  }

  std::optional<CapturedFrame> read(int timeoutMs) override {
    auto buffer = device_.dequeue(timeoutMs);
    if (!buffer) return std::nullopt;
    const V4l2Format& f = device_.format();
    // Converted before the buffer goes back to the driver, which may fill it again at once.
    Result<media::Frame> frame =
        converter_->convert(RawPicture{f.fourcc, f.width, f.height, f.bytesPerLine, buffer->data, buffer->size});
    device_.requeue(buffer->index);
    // A damaged picture is lost like one the camera dropped; the next one may well be fine.
    if (!frame) return std::nullopt;
    return CapturedFrame{std::move(*frame), buffer->timestamp.isValid() ? buffer->timestamp : captureTimeNow()};
  }

  bool lost() const override { return device_.lost(); }
  void stop() override { device_.stopStreaming(); }

 private:
  V4l2Device device_;
  std::unique_ptr<FrameConverter> converter_;
};

// The pattern's rate: 30 pictures a second, or TAMBERLO_TEST_CAMERA_FPS (1 to 120). A real
// camera's clock is its own crystal's, never the virtual camera's: a rate a little off 30 (29.97,
// or 29.5 to sweep every phase within seconds) lets a benchmark see that.
double patternRate() {
  const char* value = std::getenv("TAMBERLO_TEST_CAMERA_FPS");
  if (!value) return kFramesPerSecond;
  char* end = nullptr;
  const double rate = std::strtod(value, &end);
  return end != value && *end == '\0' && rate >= 1 && rate <= 120 ? rate : kFramesPerSecond;
}

// Pictures at patternRate().
class PatternSource final : public FrameSource {
 public:
  Result<void> start(int width, int height) override {
    width_ = width;
    height_ = height;
    clock_.start(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / patternRate())));
    return {};
  }

  std::optional<CapturedFrame> read(int timeoutMs) override {
    const std::optional<PictureClock::Due> due = clock_.wait(timeoutMs);
    if (!due) return std::nullopt;
    Result<media::Frame> created = media::PixelBufferPool::shared().create(width_, height_);
    if (!created) return std::nullopt;
    media::Frame frame = std::move(*created);
    {
      media::PixelBufferLock lock(frame, media::kLockNone);
      if (!lock.ok()) return std::nullopt;
      drawTestPattern(frame, lock.data(), due->index, std::time(nullptr));
    }
    clock_.passed(due->index);
    return CapturedFrame{std::move(frame), due->stamp()};
  }

  bool lost() const override { return false; }
  void stop() override {}

 private:
  int width_ = 0;
  int height_ = 0;
  PictureClock clock_;
};

// Plays a movie at its own rate, looping; each picture is stamped with the host time it came due.
class MovieSource final : public FrameSource {
 public:
  explicit MovieSource(std::string location) : location_(std::move(location)) {}

  Result<void> start(int width, int height) override {
    player_ = std::make_unique<media::LoopingPlayer>(location_, width, height);
    player_->play();
    return {};
  }

  std::optional<CapturedFrame> read(int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!player_->failed()) {
      const MediaTime now = media::hostTimeNow();
      const MediaTime itemTime = player_->itemTimeForHostTime(now);
      if (player_->hasNewPixelBufferForItemTime(itemTime)) {
        if (media::Frame frame = player_->copyPixelBufferForItemTime(itemTime)) return CapturedFrame{std::move(frame), now.convertScale(kCaptureTimescale)};
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      // Well under one picture of any common rate, so pictures come out close to their moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

  bool lost() const override { return player_ && player_->failed(); }
  void stop() override { player_.reset(); }

 private:
  std::string location_;
  std::unique_ptr<media::LoopingPlayer> player_;
};

// An MJPEG movie played as a USB camera sends its pictures: each JPEG, as it is in the file, goes
// through the same FrameConverter a V4L2 camera's pictures do, at the movie's rate, looping.
class MjpegMovieSource final : public FrameSource {
 public:
  // Absent when the file is no movie whose first video track is MJPEG.
  static std::unique_ptr<MjpegMovieSource> open(const std::string& location) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, location.c_str(), nullptr, nullptr) < 0) return nullptr;
    media::av::InputFormatPtr input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0 || input->streams[stream]->codecpar->codec_id != AV_CODEC_ID_MJPEG) return nullptr;
    const AVRational rate = input->streams[stream]->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return nullptr;
    auto source = std::unique_ptr<MjpegMovieSource>(new MjpegMovieSource);
    source->input_ = std::move(input);
    source->stream_ = stream;
    source->width_ = source->input_->streams[stream]->codecpar->width;
    source->height_ = source->input_->streams[stream]->codecpar->height;
    source->period_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(rate.den) / rate.num));
    return source;
  }

  Result<void> start(int width, int height) override {
    converter_ = std::make_unique<FrameConverter>(width, height);
    packet_.reset(av_packet_alloc());
    if (!packet_) return posixError(ENOMEM, "no memory for the test movie's pictures");
    clock_.start(period_);
    return {};
  }

  std::optional<CapturedFrame> read(int timeoutMs) override {
    const std::optional<PictureClock::Due> due = clock_.wait(timeoutMs);
    if (!due) return std::nullopt;
    clock_.passed(due->index);
    if (!nextPacket()) return std::nullopt;
    Result<media::Frame> frame = converter_->convert(
        RawPicture{V4L2_PIX_FMT_MJPEG, width_, height_, 0, packet_->data, static_cast<size_t>(packet_->size)});
    av_packet_unref(packet_.get());
    if (!frame) return std::nullopt;
    return CapturedFrame{std::move(*frame), due->stamp()};
  }

  bool lost() const override { return lost_; }
  void stop() override { converter_.reset(); }

 private:
  MjpegMovieSource() = default;

  // The track's next picture, from the start again after the last.
  bool nextPacket() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      while (av_read_frame(input_.get(), packet_.get()) >= 0) {
        if (packet_->stream_index == stream_ && packet_->size > 0) return true;
        av_packet_unref(packet_.get());
      }
      if (av_seek_frame(input_.get(), stream_, 0, AVSEEK_FLAG_BACKWARD) < 0) break;
    }
    lost_ = true;
    return false;
  }

  media::av::InputFormatPtr input_;
  media::av::PacketPtr packet_;
  std::unique_ptr<FrameConverter> converter_;
  int stream_ = -1;
  int width_ = 0;
  int height_ = 0;
  std::chrono::steady_clock::duration period_{};
  PictureClock clock_;
  bool lost_ = false;
};

}  // namespace

Result<std::unique_ptr<FrameSource>> openFrameSource(const CaptureDevice& device) {
  switch (device.kind()) {
    case CaptureDevice::Kind::V4L2: {
      auto source = std::make_unique<V4l2Source>();
      if (Result<void> opened = source->open(device.location()); !opened) return std::move(opened).error();
      return std::unique_ptr<FrameSource>(std::move(source));
    }
    case CaptureDevice::Kind::PipeWire:
      return openPipeWireSource(device);
    case CaptureDevice::Kind::TestPattern:
      return std::unique_ptr<FrameSource>(std::make_unique<PatternSource>());
    case CaptureDevice::Kind::TestMovie:
      if (!media::LoopingPlayer::isPlayable(device.location())) {
        return posixError(EINVAL, "cannot play the test movie " + device.location());
      }
      // An MJPEG movie stands in for an MJPEG camera, pictures and their decoding alike.
      if (auto mjpeg = MjpegMovieSource::open(device.location())) return std::unique_ptr<FrameSource>(std::move(mjpeg));
      return std::unique_ptr<FrameSource>(std::make_unique<MovieSource>(device.location()));
  }
  return posixError(EINVAL, "unknown kind of camera");
}

}  // namespace tamberlo::capture
