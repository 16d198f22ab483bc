// Loops of 10 and 30 seconds from the synthetic pattern camera, in real time (about 50 s in all):
// how many frames the camera makes and how many of them the capture output drops because the
// recorder queue is still busy, how many reach the movie, how long each frame holds the recorder
// queue, and how long the file takes to finish after the last frame.
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/recording/capture_backend.h"
#include "app/recording/loop_recorder.h"
#include "platform/capture/capture_device_input.h"
#include "platform/capture/capture_session.h"
#include "platform/capture/device_discovery.h"
#include "shared/camera_identity.h"

using namespace tamberlo;

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1) + 0.5)];
}

// The recorder's capture set up as the system backend sets it up (BGRA 1280 × 720, late frames
// discarded), keeping hold of the output so that its counts can be read: frames delivered to the
// recorder and frames dropped because the recorder queue was still busy with the one before.
class CountingCaptureBackend final : public recording::CaptureBackend {
 public:
  std::vector<capture::CaptureDeviceRef> devices() override { return capture::DeviceDiscoverySession::devices(); }

  std::unique_ptr<recording::RunningCapture> openSession(const capture::CaptureDeviceRef& device,
                                                         std::shared_ptr<capture::CaptureSink> sink,
                                                         dispatch::DispatchQueue* queue) override {
    auto created = capture::CaptureDeviceInput::create(device);
    output_ = std::make_shared<capture::VideoDataOutput>();
    auto session = std::make_unique<capture::CaptureSession>();
    if (!created || !session->canAddInput(*created) || !session->canAddOutput(output_)) return nullptr;
    const std::shared_ptr<capture::CaptureDeviceInput> input = *created;
    output_->setVideoSettings({camera::kPixelFormatBGRA, camera::kFrameWidth, camera::kFrameHeight});
    output_->setAlwaysDiscardsLateVideoFrames(true);
    delivered_ = std::make_shared<std::atomic<int64_t>>(0);
    output_->setSink(
        capture::callbackSink([sink = std::move(sink), delivered = delivered_](const media::SampleBufferRef& sample) {
          ++*delivered;
          sink->captured(sample);
        }),
        queue);
    session->beginConfiguration();
    session->addInput(input);
    session->addOutput(output_);
    session->commitConfiguration();
    if (!session->startRunning()) return nullptr;
    span_ = std::make_shared<Span>();
    return std::make_unique<Running>(std::move(session), output_, span_);
  }

  struct Span {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), stopped = started;
  };
  double sessionSeconds() const {
    return span_ ? std::chrono::duration<double>(span_->stopped - span_->started).count() : 0;
  }
  int64_t delivered() const { return delivered_ ? delivered_->load() : 0; }
  int64_t dropped() const { return output_ ? static_cast<int64_t>(output_->droppedFrames()) : 0; }

 private:
  class Running final : public recording::RunningCapture {
   public:
    Running(std::unique_ptr<capture::CaptureSession> session, std::shared_ptr<capture::VideoDataOutput> output,
            std::shared_ptr<Span> span)
        : session_(std::move(session)), output_(std::move(output)), span_(std::move(span)) {}
    ~Running() override { stopRunning(); }
    void stopRunning() override {
      if (!session_->isRunning()) return;
      session_->stopRunning();
      span_->stopped = std::chrono::steady_clock::now();
      output_->setSink(nullptr, nullptr);
    }

   private:
    std::unique_ptr<capture::CaptureSession> session_;
    std::shared_ptr<capture::VideoDataOutput> output_;
    std::shared_ptr<Span> span_;
  };

  std::shared_ptr<capture::VideoDataOutput> output_;
  std::shared_ptr<std::atomic<int64_t>> delivered_;
  std::shared_ptr<Span> span_;
};

bool recordLoop(const QString& folder, int seconds) {
  auto backend = std::make_shared<CountingCaptureBackend>();
  recording::LoopRecorder recorder(backend);
  bool done = false;
  std::optional<recording::Recording> result;
  recorder.record(QString::fromUtf8(capture::kTestPatternID), seconds, folder + QString("/loop-%1.mov").arg(seconds),
                  [&](std::optional<recording::Recording> recording) {
                    result = std::move(recording);
                    done = true;
                  });
  if (!QTest::qWaitFor([&] { return done; }, (seconds + 30) * 1000) || !result) {
    std::printf("%d s loop failed: %s\n", seconds, recorder.status().english().toUtf8().constData());
    return false;
  }
  const recording::LoopStatistics& s = recorder.lastLoopStatistics();
  const int written = s.middleWritten + s.blendedWritten;
  // Every frame the camera made either reached the recorder queue or was dropped at the output
  // (the three-second countdown included).
  const int64_t made = backend->delivered() + backend->dropped();
  std::printf("%d s loop\n", seconds);
  const double session = backend->sessionSeconds();
  std::printf("  camera frames made (countdown too)  %lld in %.1f s (%.2f per second), %lld dropped at the capture output\n",
              static_cast<long long>(made), session, session > 0 ? made / session : 0.0,
              static_cast<long long>(backend->dropped()));
  std::printf("  camera frames offered to the loop   %d\n", s.framesOffered);
  std::printf("  dropped by frame spacing            %d\n", s.framesSpaced);
  std::printf("  head / tail frames held             %d / %d\n", s.headFrames, s.tailFrames);
  std::printf("  middle frames written               %d of %d (%d dropped)\n", s.middleWritten, s.middleFrames,
              s.middleFrames - s.middleWritten);
  std::printf("  blended tail frames written         %d of %d\n", s.blendedWritten, s.tailFrames);
  std::printf("  frames written of frames offered    %d of %d\n", written, s.framesOffered);
  std::printf("  recorder-queue time per frame       median %.3f ms, p95 %.3f ms, max %.3f ms\n",
              percentile(s.frameSeconds, 0.5) * 1e3, percentile(s.frameSeconds, 0.95) * 1e3,
              percentile(s.frameSeconds, 1.0) * 1e3);
  std::printf("  end frame on the queue (seam)       %.1f ms\n", s.finishLoopSeconds * 1e3);
  std::printf("  last frame to finished file         %.1f ms\n", s.lastFrameToFileSeconds * 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  QGuiApplication app(argc, argv);
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  bool ok = true;
  for (int seconds : {10, 30}) ok = recordLoop(folder.path(), seconds) && ok;
  return ok ? 0 : 1;
}
