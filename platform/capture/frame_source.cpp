#include "platform/capture/frame_source.h"

#include <chrono>
#include <thread>

#include "platform/capture/frame_converter.h"
#include "platform/capture/test_pattern.h"
#include "platform/capture/v4l2_device.h"
#include "platform/media/looping_player.h"
#include "shared/camera_identity.h"

namespace tamberlo::capture {
namespace {

using media::MediaTime;

constexpr int kFramesPerSecond = 30;
constexpr int kV4l2Buffers = 4;

media::MediaTime captureTimeNow() { return media::hostTimeNow().convertScale(kCaptureTimescale); }

class V4l2Source final : public FrameSource {
 public:
  bool open(const std::string& node, std::string* error) {
    if (!device_.open(node, error)) return false;
    if (!device_.capabilities().capturesVideo) {
      if (error) *error = node + " does not capture video";
      return false;
    }
    return device_.negotiate(camera::kFrameWidth, camera::kFrameHeight, kFramesPerSecond, error);
  }

  bool start(int width, int height, std::string* error) override {
    converter_ = std::make_unique<FrameConverter>(width, height);
    return device_.startStreaming(kV4l2Buffers, error);
  }

  std::optional<CapturedFrame> read(int timeoutMs) override {
    auto buffer = device_.dequeue(timeoutMs);
    if (!buffer) return std::nullopt;
    const V4l2Format& f = device_.format();
    // Converted before the buffer goes back to the driver, which may fill it again at once.
    media::Frame frame = converter_->convert(RawPicture{f.fourcc, f.width, f.height, f.bytesPerLine, buffer->data, buffer->size});
    device_.requeue(buffer->index);
    if (!frame) return std::nullopt;
    return CapturedFrame{std::move(frame), buffer->timestamp.isValid() ? buffer->timestamp : captureTimeNow()};
  }

  bool lost() const override { return device_.lost(); }
  void stop() override { device_.stopStreaming(); }

 private:
  V4l2Device device_;
  std::unique_ptr<FrameConverter> converter_;
};

// 30 pictures per second on the host clock; a picture whose moment has passed while the reader
// was busy is skipped, as a real camera would.
class PatternSource final : public FrameSource {
 public:
  bool start(int width, int height, std::string*) override {
    width_ = width;
    height_ = height;
    start_ = std::chrono::steady_clock::now();
    next_ = 0;
    return true;
  }

  std::optional<CapturedFrame> read(int timeoutMs) override {
    using namespace std::chrono;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / kFramesPerSecond));
    const auto now = steady_clock::now();
    const int64_t current = (now - start_) / period;
    if (current > next_) next_ = current;
    const auto due = start_ + next_ * period;
    if (due - now > milliseconds(timeoutMs)) {
      std::this_thread::sleep_for(milliseconds(timeoutMs));
      return std::nullopt;
    }
    std::this_thread::sleep_until(due);
    media::Frame frame = media::PixelBufferPool::shared().create(width_, height_);
    {
      media::PixelBufferLock lock(frame, media::kLockNone);
      if (!lock.ok()) return std::nullopt;
      drawTestPattern(frame, lock.data(), next_, std::time(nullptr));
    }
    ++next_;
    // Stamped with the instant it came due, as a sensor stamps its exposure: the time spent
    // drawing on a busy machine must not shift frames against each other.
    const int64_t dueNs = duration_cast<nanoseconds>(due.time_since_epoch()).count();
    return CapturedFrame{std::move(frame), media::MediaTime::make(dueNs, 1000000000).convertScale(kCaptureTimescale)};
  }

  bool lost() const override { return false; }
  void stop() override {}

 private:
  int width_ = 0;
  int height_ = 0;
  std::chrono::steady_clock::time_point start_;
  int64_t next_ = 0;
};

// Plays a movie at its own rate, looping; each picture is stamped with the host time it came due.
class MovieSource final : public FrameSource {
 public:
  explicit MovieSource(std::string location) : location_(std::move(location)) {}

  bool start(int width, int height, std::string*) override {
    player_ = std::make_unique<media::LoopingPlayer>(location_, width, height);
    player_->play();
    return true;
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

}  // namespace

std::unique_ptr<FrameSource> openFrameSource(const CaptureDevice& device, std::string* error) {
  switch (device.kind()) {
    case CaptureDevice::Kind::V4L2: {
      auto source = std::make_unique<V4l2Source>();
      if (!source->open(device.location(), error)) return nullptr;
      return source;
    }
    case CaptureDevice::Kind::TestPattern:
      return std::make_unique<PatternSource>();
    case CaptureDevice::Kind::TestMovie:
      if (!media::LoopingPlayer::isPlayable(device.location())) {
        if (error) *error = "cannot play the test movie " + device.location();
        return nullptr;
      }
      return std::make_unique<MovieSource>(device.location());
  }
  return nullptr;
}

}  // namespace tamberlo::capture
