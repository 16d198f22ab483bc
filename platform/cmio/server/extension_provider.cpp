/*
 * Creates the camera service together with the provider, passes start and stop on to it, and keeps
 * the list of published devices. addDevice checks and lists a device under the mutex, then
 * registers it with the service, which supplies the id under which attach registers the device's
 * streams.
 */
#include "platform/cmio/server/extension_provider.h"

#include <cerrno>

#include "platform/cmio/server/camera_service.h"

namespace tamberlo::cmio {
ExtensionProvider::ExtensionProvider(std::weak_ptr<ExtensionProviderSource> source) : source_(std::move(source)) {}

std::shared_ptr<ExtensionProvider> ExtensionProvider::make(std::weak_ptr<ExtensionProviderSource> source,
                                                           std::shared_ptr<dispatch::DispatchQueue> clientQueue) {
  std::shared_ptr<ExtensionProvider> provider(new ExtensionProvider(source));
  provider->service_ = std::make_shared<CameraService>(source, std::move(clientQueue));
  return provider;
}

ExtensionProvider::~ExtensionProvider() {
  // service_ is null only when make threw before it could create the service.
  if (service_) service_->stop();
}

Result<void> ExtensionProvider::startService(const std::shared_ptr<ExtensionProvider>& provider,
                                             const ServiceOptions& options) {
  if (!provider) return posixError(EINVAL, "no provider");
  return provider->service_->start(options);
}

void ExtensionProvider::stopService() { service_->stop(); }

std::string ExtensionProvider::serviceFolder() const { return service_->folder(); }

Result<void> ExtensionProvider::addDevice(const std::shared_ptr<ExtensionDevice>& device) {
  auto refuse = [](std::string words) { return statusError(ServiceStatus::NotAllowed, std::move(words)); };
  if (!device) return refuse("no device to add");
  {
    std::lock_guard lock(mutex_);
    // A device listed by another thread but not yet attached passes this check; the UUID
    // comparison below still catches it, since it matches its own entry.
    if (device->isAttached()) return refuse("the device " + device->deviceID() + " was already added");
    for (const auto& existing : devices_)
      if (equalIgnoringCase(existing->deviceID(), device->deviceID()))
        return refuse("another device already has the identifier " + device->deviceID());
    devices_.push_back(device);
  }
  // registerDevice runs first because attach needs the id it returns.
  device->attach(service_, service_->registerDevice(device));
  return {};
}

std::vector<std::shared_ptr<ExtensionDevice>> ExtensionProvider::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace tamberlo::cmio
