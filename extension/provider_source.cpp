#include "extension/provider_source.h"

#include "extension/extension_log.h"
#include "shared/camera_identity.h"

namespace tamberlo::extension {

std::shared_ptr<ProviderSource> ProviderSource::make(std::shared_ptr<dispatch::DispatchQueue> clientQueue) {
  std::shared_ptr<ProviderSource> source(new ProviderSource());
  source->provider = cmio::ExtensionProvider::make(source, std::move(clientQueue));
  source->deviceSource = DeviceSource::make(camera::kDeviceName);
  cmio::Error error;
  if (!source->provider->addDevice(source->deviceSource->device, &error))
    fatalError("Failed to add device: " + error.localizedDescription);
  return source;
}

bool ProviderSource::connectClient(const cmio::ExtensionClientRef&, cmio::Error*) { return true; }

void ProviderSource::disconnectClient(const cmio::ExtensionClientRef&) {}

cmio::PropertySet ProviderSource::availableProperties() { return {cmio::Property::ProviderManufacturer}; }

std::optional<cmio::ExtensionProviderProperties> ProviderSource::providerPropertiesForProperties(
    const cmio::PropertySet& properties, cmio::Error*) {
  cmio::ExtensionProviderProperties result;
  if (properties.count(cmio::Property::ProviderManufacturer)) result.manufacturer = camera::kManufacturer;
  return result;
}

bool ProviderSource::setProviderProperties(const cmio::ExtensionProviderProperties&, cmio::Error*) { return true; }

}  // namespace tamberlo::extension
