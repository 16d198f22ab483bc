#include "extension/camera_outputs.h"

#include "extension/device_source.h"
#include "extension/extension_log.h"
#include "platform/v4l2out/loopback_output.h"
#ifdef TAMBERLO_HAVE_PIPEWIRE
#include "platform/pipewire/pipewire_output.h"
#endif

namespace tamberlo::extension {

struct CameraOutputs::Impl {
  v4l2out::LoopbackOutputSettings loopbackSettings = v4l2out::LoopbackOutputSettings::fromEnvironment();
  std::shared_ptr<v4l2out::VideoDeviceIO> loopbackIO;
  std::unique_ptr<v4l2out::LoopbackOutput> loopback;
#ifdef TAMBERLO_HAVE_PIPEWIRE
  pipewire::PipeWireOutputSettings pipewireSettings = pipewire::PipeWireOutputSettings::fromEnvironment();
  std::unique_ptr<pipewire::PipeWireOutput> pipewire;
#endif
};

CameraOutputs::CameraOutputs(std::shared_ptr<v4l2out::VideoDeviceIO> loopbackIO) : impl_(std::make_shared<Impl>()) {
  impl_->loopbackIO = std::move(loopbackIO);
}

bool isOutputArgument(const std::string& argument) {
  return argument == "-v4l2Output" || argument == "-v4l2Device" || argument == "-pipewireOutput";
}

Result<void> CameraOutputs::configure(const std::vector<std::string>& arguments) {
  if (Result<void> applied = impl_->loopbackSettings.applyArguments(arguments); !applied) return applied;
#ifdef TAMBERLO_HAVE_PIPEWIRE
  if (Result<void> applied = impl_->pipewireSettings.applyArguments(arguments); !applied) return applied;
#endif
  return {};
}

void CameraOutputs::start(DeviceSource& device) {
  // A raw pointer, not a weak one: a last reference dropped on an output's own thread would make
  // it join itself. stop() joins both threads before the device source can go.
  DeviceSource* pump = &device;
  auto asClient = [pump](bool consuming) {
    if (consuming)
      pump->startSourceClient();
    else
      pump->stopSourceClient();
  };
  impl_->loopback = std::make_unique<v4l2out::LoopbackOutput>(impl_->loopbackSettings, impl_->loopbackIO);
  impl_->loopback->setConsumingHandler(asClient);
#ifdef TAMBERLO_HAVE_PIPEWIRE
  impl_->pipewire = std::make_unique<pipewire::PipeWireOutput>(impl_->pipewireSettings);
  impl_->pipewire->setConsumingHandler(asClient);
#endif
  std::weak_ptr<Impl> weak = impl_;
  device.setLocalOutput([weak](const media::Frame& frame) {
    auto impl = weak.lock();
    if (!impl) return;
    if (impl->loopback) impl->loopback->submit(frame);
#ifdef TAMBERLO_HAVE_PIPEWIRE
    if (impl->pipewire) impl->pipewire->submit(frame);
#endif
  });
  impl_->loopback->start();
#ifdef TAMBERLO_HAVE_PIPEWIRE
  impl_->pipewire->start();
#endif
}

void CameraOutputs::stop() {
#ifdef TAMBERLO_HAVE_PIPEWIRE
  if (impl_->pipewire) impl_->pipewire->stop();
#endif
  if (impl_->loopback) impl_->loopback->stop();
}

CameraOutputs::~CameraOutputs() { stop(); }

}  // namespace tamberlo::extension
