/*
 * Ties an extension's source and its devices to the camera service. Making a provider also creates
 * its service, which runs only once it is started and is stopped with the provider. A new device
 * is first checked against the list kept here, then registered with the service and attached to
 * it.
 */
#include "platform/cmio/extension_provider.h"

#include <cctype>

#include "platform/cmio/camera_service.h"

namespace tamberlo::cmio {
ExtensionProvider::ExtensionProvider(std::weak_ptr<ExtensionProviderSource> source) : source_(std::move(source)) {}

std::shared_ptr<ExtensionProvider> ExtensionProvider::make(std::weak_ptr<ExtensionProviderSource> source,
                                                           std::shared_ptr<dispatch::DispatchQueue> clientQueue) {
  // The constructor leaves service_ empty; it is filled here, and the methods below rely on that
  // without checking.
  std::shared_ptr<ExtensionProvider> provider(new ExtensionProvider(source));
  provider->service_ = std::make_shared<CameraService>(source, std::move(clientQueue));
  return provider;
}

ExtensionProvider::~ExtensionProvider() {
  if (service_) service_->stop();
}

bool ExtensionProvider::startService(const std::shared_ptr<ExtensionProvider>& provider, Error* error) {
  return startService(provider, ServiceOptions{}, error);
}

bool ExtensionProvider::startService(const std::shared_ptr<ExtensionProvider>& provider, const ServiceOptions& options,
                                     Error* error) {
  if (!provider) {
    setError(error, "no provider");
    return false;
  }
  return provider->service_->start(options, error);
}

void ExtensionProvider::stopService() { service_->stop(); }

std::string ExtensionProvider::serviceFolder() const { return service_->folder(); }

bool ExtensionProvider::addDevice(const std::shared_ptr<ExtensionDevice>& device, Error* error) {
  if (!device) {
    setError(error, "no device to add");
    return false;
  }
  {
    // The checks and the insertion share one lock, so of two devices added at once as "Cam-A" and
    // "cam-a" only the first gets in.
    std::lock_guard lock(mutex_);
    if (device->isAttached()) {
      setError(error, "the device " + device->deviceID() + " was already added");
      return false;
    }
    for (const auto& existing : devices_) {
      if (equalIgnoringCase(existing->deviceID(), device->deviceID())) {
        setError(error, "another device already has the identifier " + device->deviceID());
        return false;
      }
    }
    devices_.push_back(device);
  }
  // The mutex is free again here, so a call to devices() during registration would not deadlock.
  device->attach(service_, service_->registerDevice(device));
  return true;
}

std::vector<std::shared_ptr<ExtensionDevice>> ExtensionProvider::devices() const {
  std::lock_guard lock(mutex_);
  // A copy, so callers can walk it while devices are being added.
  return devices_;
}

}  // namespace tamberlo::cmio
