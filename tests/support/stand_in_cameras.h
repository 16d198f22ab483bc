// Cameras in a folder of stand-in device nodes: "videoN" files that discovery takes for a camera
// called "Desk Camera" (the real discovery and device monitor run over the folder). An open
// stand-in sends the pattern camera's pictures while its node exists and stops for good when it
// is removed, as an unplugged camera does; a "videoN.busy" file beside it makes it a camera that
// another program holds.
#pragma once

#include <sys/stat.h>

#include <QString>

#include <atomic>
#include <memory>

#include "app/recording/capture_backend.h"
#include "platform/capture/device_discovery.h"

namespace tamberlo::testing {

class StandInCameras final : public recording::CaptureBackend {
 public:
  explicit StandInCameras(const QString& folder) {
    capture::DiscoveryEnvironment environment;
    environment.devDir = folder.toStdString();
    environment.byIdDir = (folder + "/by-id").toStdString();
    environment.byPathDir = (folder + "/by-path").toStdString();
    environment.sysfsDir = (folder + "/sys").toStdString();
    environment.probe = [](const std::string& node) -> std::optional<capture::V4l2Capabilities> {
      if (!exists(node)) return std::nullopt;
      return capture::V4l2Capabilities{"stand-in", "Desk Camera", "usb-1", true};
    };
    capture::DiscoveryEnvironment pattern;
    pattern.devDir = (folder + "/none").toStdString();
    pattern.testCamera = "pattern";
    pattern_ = recording::systemCaptureBackend(pattern);
    nodes_ = recording::systemCaptureBackend(environment);
  }

  static bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  std::vector<capture::CaptureDeviceRef> devices() override { return nodes_->devices(); }
  bool watchDevices(std::function<void()> changed) override { return nodes_->watchDevices(std::move(changed)); }
  std::unique_ptr<recording::RunningCapture> openSession(const capture::CaptureDeviceRef& device,
                                                         std::shared_ptr<capture::CaptureSink> sink,
                                                         dispatch::DispatchQueue* queue) override {
    auto started = startSession(device, std::move(sink), queue);
    return started ? std::move(*started) : nullptr;
  }
  Result<std::unique_ptr<recording::RunningCapture>> startSession(const capture::CaptureDeviceRef& device,
                                                                  std::shared_ptr<capture::CaptureSink> sink,
                                                                  dispatch::DispatchQueue* queue) override {
    const std::string node = device->location();
    if (exists(node + ".busy")) return posixError(EBUSY, "the device is busy");
    if (!exists(node)) return posixError(ENODEV, "no such device");
    ++opens;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto inner = pattern_->startSession(
        pattern_->devices().front(),
        capture::callbackSink([node, gone, sink](const media::SampleBufferRef& sample) {
          if (*gone || !exists(node)) {
            *gone = true;
            return;
          }
          sink->captured(sample);
        }),
        queue);
    if (!inner) return std::move(inner).error();
    return std::unique_ptr<recording::RunningCapture>(std::make_unique<Running>(std::move(*inner), gone));
  }

  // How many times a stand-in was opened: one open device is shared by everyone who reads it.
  std::atomic<int> opens{0};

 private:
  struct Running final : recording::RunningCapture {
    Running(std::unique_ptr<recording::RunningCapture> inner, std::shared_ptr<std::atomic<bool>> gone)
        : inner(std::move(inner)), gone(std::move(gone)) {}
    void stopRunning() override { inner->stopRunning(); }
    bool isRunning() const override { return !*gone && inner->isRunning(); }
    std::unique_ptr<recording::RunningCapture> inner;
    std::shared_ptr<std::atomic<bool>> gone;
  };
  std::shared_ptr<recording::CaptureBackend> pattern_;
  std::shared_ptr<recording::CaptureBackend> nodes_;
};

}  // namespace tamberlo::testing
