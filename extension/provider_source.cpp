/*
 * Builds the provider, then the device source, then registers the device with the provider, all in
 * one call to make(). The other methods answer the camera service: clients are accepted without a
 * check, and the manufacturer is the one property offered.
 */
#include "extension/provider_source.h"

#include "extension/extension_log.h"
#include "shared/camera_identity.h"

namespace tamberlo::extension {

std::shared_ptr<ProviderSource> ProviderSource::make(std::shared_ptr<dispatch::DispatchQueue> clientQueue) {
  // The private constructor rules out std::make_shared. The source needs a shared_ptr owner before
  // the next line, which hands it to the provider.
  std::shared_ptr<ProviderSource> source(new ProviderSource());
  source->provider = cmio::ExtensionProvider::make(source, std::move(clientQueue));
  source->deviceSource = DeviceSource::make(camera::kDeviceName);
  if (auto added = source->provider->addDevice(source->deviceSource->device); !added)
    fatalError("Failed to add device: " + added.error().message);
  return source;
}

Result<void> ProviderSource::connectClient(const cmio::ExtensionClientRef&) { return {}; }

void ProviderSource::disconnectClient(const cmio::ExtensionClientRef&) {}

cmio::PropertySet ProviderSource::availableProperties() { return {cmio::Property::ProviderManufacturer}; }

Result<cmio::ExtensionProviderProperties> ProviderSource::providerPropertiesForProperties(
    const cmio::PropertySet& properties) {
  cmio::ExtensionProviderProperties result;
  if (properties.count(cmio::Property::ProviderManufacturer)) result.manufacturer = camera::kManufacturer;
  return result;
}

Result<void> ProviderSource::setProviderProperties(const cmio::ExtensionProviderProperties&) { return {}; }

}  // namespace tamberlo::extension
