/*
 * Plays a camera for recorder tests: opening a session starts a thread that draws one numbered
 * frame per interval and gives it to the sink, on the given queue or else on that thread. The
 * camera and its sessions share one State, through which the test halts delivery and reads the
 * last delivered number and the opened device. A session also has its own stop flag, so ending it
 * leaves the camera able to open another. Both flags are checked at delivery, not when the frame
 * is drawn.
 */
#include "scripted_camera.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/capture/test_pattern.h"
#include "platform/media/sample_buffer.h"
#include "shared/camera_identity.h"

namespace tamberlo::recording::testing {
namespace {

constexpr int32_t kMicroseconds = 1000000;

media::Frame makeFrame(int64_t number) {
  Result<media::Frame> created = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight);
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  if (!lock.ok()) return nullptr;
  // Dark grey with the test pattern's moving bar: 16 pixels further each frame.
  std::memset(lock.data(), 0x30, frame->dataSize());
  const int barX = capture::testPatternBarX(number, frame->width());
  // The bar can lie partly or wholly outside the picture. When nothing of it is visible, left >=
  // right ends the loop at once, so the width cast to size_t is not negative.
  const int left = std::max(barX, 0);
  const int right = std::min(barX + capture::kTestPatternBarWidth, frame->width());
  for (int row = frame->height() / 4; row < frame->height() && left < right; ++row) {
    std::memset(lock.data() + row * frame->bytesPerRow() + left * 4, 0xFF, static_cast<size_t>(right - left) * 4);
  }
  uint8_t* first = lock.data();
  first[0] = static_cast<uint8_t>(number & 0xFF);
  first[1] = static_cast<uint8_t>((number >> 8) & 0xFF);
  first[2] = 0;
  first[3] = 0xFF;
  return frame;
}

class ScriptedSession final : public RunningCapture {
 public:
  ScriptedSession(std::shared_ptr<ScriptedCamera::State> state, std::shared_ptr<capture::CaptureSink> sink,
                  dispatch::DispatchQueue* queue, double interval)
      : state_(std::move(state)), sink_(std::move(sink)), queue_(queue), interval_(interval) {
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedSession() override { stopRunning(); }

  // Can be called again, as the destructor does: the join happens once. The sleep is not cut
  // short, so this can wait about one interval. Not for the camera's own thread, which cannot join
  // itself.
  void stopRunning() override {
    *sessionStopped_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const int64_t startMicros = media::hostTimeNow().convertScale(kMicroseconds).value;
    // Rounds to the nearest microsecond: 1/30 s becomes 33333, 1/60 s becomes 16667.
    const int64_t intervalMicros = static_cast<int64_t>(interval_ * kMicroseconds + 0.5);
    for (int64_t k = 0; !*sessionStopped_; ++k) {
      // Each deadline is counted from the start, so delays do not add up; a late thread catches up
      // without skipping numbers.
      std::this_thread::sleep_until(start + microseconds(k * intervalMicros));
      if (*sessionStopped_) break;
      post(k, media::MediaTime::make(startMicros + k * intervalMicros, kMicroseconds));
    }
  }

  void post(int64_t number, const media::MediaTime& time) {
    media::Frame frame = makeFrame(number);
    auto description = media::makeFormatDescriptionForImageBuffer(frame);
    if (!description) return;
    media::SampleTiming timing{media::MediaTime::make(1, 30), time, media::MediaTime::invalid()};
    Result<media::SampleBufferRef> made = media::makeReadySampleBuffer(frame, *description, timing);
    if (!made) return;
    // Checked where the sink runs, so nothing arrives after stopRunning or stopSending.
    auto hand = [state = state_, stopped = sessionStopped_, sink = sink_, sample = std::move(*made), number] {
      if (*stopped || state->stopped) return;
      sink->captured(sample);
      // Set once the sink has returned. Frames held back while stopped still use up numbers, so
      // the value jumps after a resume.
      state->lastDelivered = number;
    };
    if (queue_) {
      queue_->async(std::move(hand));
    } else {
      hand();
    }
  }

  std::shared_ptr<ScriptedCamera::State> state_;
  std::shared_ptr<capture::CaptureSink> sink_;
  dispatch::DispatchQueue* queue_;  // null: the sink runs on this camera's thread
  double interval_;
  // Shared with the blocks waiting in the queue, which may run after the session is gone.
  std::shared_ptr<std::atomic<bool>> sessionStopped_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace

ScriptedCamera::ScriptedCamera(std::vector<capture::CaptureDeviceRef> devices) : ScriptedCamera(std::move(devices), Options{}) {}

ScriptedCamera::ScriptedCamera(std::vector<capture::CaptureDeviceRef> devices, Options options)
    : devices_(std::move(devices)), options_(options), state_(std::make_shared<State>()) {}

capture::CaptureDeviceRef ScriptedCamera::device(const std::string& uniqueID, const std::string& name) {
  return std::make_shared<capture::CaptureDevice>(capture::CaptureDevice::Kind::TestPattern, uniqueID, name, "");
}

// Undoes makeFrame's marking: frame 300 has blue 44 and green 1, and 44 | (1 << 8) is 300. Numbers
// start again at 0 after 65535.
int ScriptedCamera::frameNumberOf(const QImage& picture) {
  const QRgb pixel = picture.pixel(0, 0);
  return qBlue(pixel) | (qGreen(pixel) << 8);
}

std::string ScriptedCamera::openedID() const {
  std::lock_guard lock(state_->mutex);
  return state_->openedID;
}

std::unique_ptr<RunningCapture> ScriptedCamera::openSession(const capture::CaptureDeviceRef& device,
                                                            std::shared_ptr<capture::CaptureSink> sink,
                                                            dispatch::DispatchQueue* queue) {
  {
    std::lock_guard lock(state_->mutex);
    // Noted before failOpen is looked at, so a refused device is named too.
    state_->openedID = device->uniqueID();
  }
  if (options_.failOpen) return nullptr;
  return std::make_unique<ScriptedSession>(state_, std::move(sink), queue, options_.frameInterval);
}

}  // namespace tamberlo::recording::testing
