// The capture backend over platform/capture: the session is set up as the recorder needs it
// (device input, a BGRA 1280 × 720 video data output that hands each frame to the sink, on its
// queue discarding late frames or on the capture thread, then run). The
// cameras are V4L2's and PipeWire's (device_discovery.h); both are watched for changes.
#include "app/recording/capture_backend.h"

#include <QSocketNotifier>
#include <QTimer>

#include "app/app_log.h"
#include "platform/capture/capture_device_input.h"
#include "platform/capture/capture_session.h"
#include "platform/capture/device_discovery.h"
#include "platform/capture/device_monitor.h"
#include "shared/camera_identity.h"

namespace tamberlo::recording {
namespace {

class SystemRunningCapture final : public RunningCapture {
 public:
  SystemRunningCapture(std::unique_ptr<capture::CaptureSession> session, std::shared_ptr<capture::VideoDataOutput> output)
      : session_(std::move(session)), output_(std::move(output)) {}
  ~SystemRunningCapture() override { stopRunning(); }

  bool isRunning() const override { return session_->isRunning(); }

  void stopRunning() override {
    session_->stopRunning();
    // Also drops frames that the session posted to the queue before it stopped.
    output_->setSink(nullptr, nullptr);
  }

 private:
  std::unique_ptr<capture::CaptureSession> session_;
  std::shared_ptr<capture::VideoDataOutput> output_;
};

constexpr int kSettleMs = 250;
constexpr int kLateLinksMs = 1500;
constexpr int kPipeWireSettleMs = 50;

class SystemCaptureBackend final : public CaptureBackend {
 public:
  explicit SystemCaptureBackend(capture::DiscoveryEnvironment environment) : environment_(std::move(environment)) {}

  std::vector<capture::CaptureDeviceRef> devices() override {
    return capture::DeviceDiscoverySession::devices(environment_);
  }

  bool watchDevices(std::function<void()> changed) override {
    pipewireWatch_.reset();
    watch_.reset();
    if (!changed) return false;
    // PipeWire's cameras are followed even where the device folders cannot be watched (a sandbox
    // shows no /dev/v4l); only a watch on both lets the caller trust the list between changes.
    if (environment_.pipewire && environment_.pipewire->changeFd() >= 0) {
      pipewireWatch_ = std::make_unique<PipeWireWatch>(environment_.pipewire, changed);
    }
    Result<capture::DeviceMonitor> monitor = capture::DeviceMonitor::watch(environment_);
    if (!monitor) return false;
    watch_ = std::make_unique<Watch>(std::move(*monitor), std::move(changed));
    return true;
  }

  bool accessRefused() override { return environment_.pipewire && environment_.pipewire->accessRefused(); }

  std::unique_ptr<RunningCapture> openSession(const capture::CaptureDeviceRef& device,
                                              std::shared_ptr<capture::CaptureSink> sink,
                                              dispatch::DispatchQueue* queue) override {
    Result<std::unique_ptr<RunningCapture>> started = startSession(device, std::move(sink), queue);
    return started ? std::move(*started) : nullptr;
  }

  Result<std::unique_ptr<RunningCapture>> startSession(const capture::CaptureDeviceRef& device,
                                                       std::shared_ptr<capture::CaptureSink> sink,
                                                       dispatch::DispatchQueue* queue) override {
    auto session = std::make_unique<capture::CaptureSession>();
    auto input = capture::CaptureDeviceInput::create(device);
    if (!input) {
      app::appLogger("loop").error("cannot open %s: %s", device->localizedName().c_str(),
                                   input.error().message.c_str());
      return std::move(input).error();
    }
    if (!session->canAddInput(*input)) return posixError(EBUSY, "the camera is already in use here");

    auto output = std::make_shared<capture::VideoDataOutput>();
    output->setVideoSettings({camera::kPixelFormatBGRA, camera::kFrameWidth, camera::kFrameHeight});
    output->setAlwaysDiscardsLateVideoFrames(true);
    output->setSink(std::move(sink), queue);
    if (!session->canAddOutput(output)) return posixError(EINVAL, "the camera's pictures cannot be converted");

    session->beginConfiguration();
    session->addInput(*input);
    session->addOutput(output);
    session->commitConfiguration();
    // A camera that cannot stream says so here (the session logs why); waiting for frames that
    // never come would only turn the same fault into a later, vaguer message.
    if (Result<void> running = session->startRunning(); !running) return std::move(running).error();
    return std::unique_ptr<RunningCapture>(std::make_unique<SystemRunningCapture>(std::move(session), std::move(output)));
  }

 private:
  // The inotify watch on the device folders, read on the main thread's event loop.
  struct Watch {
    Watch(capture::DeviceMonitor watching, std::function<void()> changed) : monitor(std::move(watching)) {
      notifier = std::make_unique<QSocketNotifier>(monitor.fd(), QSocketNotifier::Read);
      settle.setSingleShot(true);
      settle.setInterval(kSettleMs);
      lateLinks.setSingleShot(true);
      lateLinks.setInterval(kLateLinksMs);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, &settle, [this] {
        if (monitor.readEvents()) settle.start();
      });
      QObject::connect(&settle, &QTimer::timeout, &lateLinks, [this, changed] {
        lateLinks.start();
        changed();
      });
      QObject::connect(&lateLinks, &QTimer::timeout, &settle, changed);
    }

    capture::DeviceMonitor monitor;
    QTimer settle;
    QTimer lateLinks;
    // Last, so that it goes first: no event reaches the timers once they are being destroyed.
    std::unique_ptr<QSocketNotifier> notifier;
  };

  // PipeWire's camera nodes, which come and go with their properties complete: a change is told
  // as soon as a burst of them is over.
  struct PipeWireWatch {
    PipeWireWatch(std::shared_ptr<capture::PipeWireCameraList> watched, std::function<void()> changed)
        : cameras(std::move(watched)) {
      notifier = std::make_unique<QSocketNotifier>(cameras->changeFd(), QSocketNotifier::Read);
      settle.setSingleShot(true);
      settle.setInterval(kPipeWireSettleMs);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, &settle, [this] {
        if (cameras->takeChange()) settle.start();
      });
      QObject::connect(&settle, &QTimer::timeout, &settle, changed);
    }

    std::shared_ptr<capture::PipeWireCameraList> cameras;
    QTimer settle;
    std::unique_ptr<QSocketNotifier> notifier;
  };

  capture::DiscoveryEnvironment environment_;
  std::unique_ptr<Watch> watch_;
  std::unique_ptr<PipeWireWatch> pipewireWatch_;
};

}  // namespace

std::shared_ptr<CaptureBackend> systemCaptureBackend(capture::DiscoveryEnvironment environment) {
  return std::make_shared<SystemCaptureBackend>(std::move(environment));
}

}  // namespace tamberlo::recording
