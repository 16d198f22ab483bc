#include "extension/camera_outputs.h"

#include "extension/device_source.h"
#include "extension/extension_log.h"
#include "platform/media/frame_sink.h"
#include "platform/outputs/camera_output.h"
#include "platform/v4l2out/loopback_output.h"
#ifdef TAMBERLO_HAVE_PIPEWIRE
#include "platform/pipewire/pipewire_output.h"
#endif

namespace tamberlo::extension {

// The device source's frames come in here, on its timer queue, and go to every output.
struct CameraOutputs::Impl final : media::FrameSink {
  v4l2out::LoopbackOutputSettings loopbackSettings = v4l2out::LoopbackOutputSettings::fromEnvironment();
  std::shared_ptr<v4l2out::VideoDeviceIO> loopbackIO;
#ifdef TAMBERLO_HAVE_PIPEWIRE
  pipewire::PipeWireOutputSettings pipewireSettings = pipewire::PipeWireOutputSettings::fromEnvironment();
#endif
  // Made once by start() before frames can reach them, then only read.
  std::vector<std::unique_ptr<outputs::CameraOutput>> outputs;

  Result<void> configure(const std::vector<std::string>& arguments) {
    // Each settings object is handed the full list, the other's switches included. The first error
    // is returned and later settings stay untouched.
    if (Result<void> applied = loopbackSettings.applyArguments(arguments); !applied) return applied;
#ifdef TAMBERLO_HAVE_PIPEWIRE
    if (Result<void> applied = pipewireSettings.applyArguments(arguments); !applied) return applied;
#endif
    return {};
  }

  std::vector<std::unique_ptr<outputs::CameraOutput>> makeOutputs() const {
    std::vector<std::unique_ptr<outputs::CameraOutput>> made;
    made.push_back(std::make_unique<v4l2out::LoopbackOutput>(loopbackSettings, loopbackIO));
#ifdef TAMBERLO_HAVE_PIPEWIRE
    made.push_back(std::make_unique<pipewire::PipeWireOutput>(pipewireSettings));
#endif
    return made;
  }

  void frameReady(const media::Frame& frame) override {
    for (const auto& output : outputs) output->submit(frame);
  }
};

CameraOutputs::CameraOutputs(std::shared_ptr<v4l2out::VideoDeviceIO> loopbackIO) : impl_(std::make_shared<Impl>()) {
  impl_->loopbackIO = std::move(loopbackIO);
}

// main() uses this to take a word and its value as a pair, so a new output switch must be added
// here too or it is rejected as unknown.
bool isOutputArgument(const std::string& argument) {
  return argument == "-v4l2Output" || argument == "-v4l2Device" || argument == "-pipewireOutput";
}

Result<void> CameraOutputs::configure(const std::vector<std::string>& arguments) {
  return impl_->configure(arguments);
}

void CameraOutputs::start(DeviceSource& device) {
  // A raw pointer, not a weak one: a last reference dropped on an output's own thread would make
  // it join itself. stop() joins every output's thread before the device source can go.
  DeviceSource* pump = &device;
  auto asClient = [pump](bool consuming) {
    if (consuming)
      pump->startSourceClient();
    else
      pump->stopSourceClient();
  };
  impl_->outputs = impl_->makeOutputs();
  for (const auto& output : impl_->outputs) output->setConsumingHandler(asClient);
  device.setLocalOutput(std::weak_ptr<media::FrameSink>(impl_));
  for (const auto& output : impl_->outputs) output->start();
}

void CameraOutputs::stop() {
  // Last started, first stopped.
  for (auto output = impl_->outputs.rbegin(); output != impl_->outputs.rend(); ++output) (*output)->stop();
}

// Before start() the list is empty and this does nothing; after an explicit stop() each output is
// stopped a second time.
CameraOutputs::~CameraOutputs() { stop(); }

}  // namespace tamberlo::extension
