// The extension's provider: publishes the one device "Tamberlo" and answers for the provider.
// Made once at process start and kept for the life of the process.
#pragma once

#include <memory>

#include "extension/device_source.h"
#include "platform/cmio/server/extension_provider.h"

namespace tamberlo::extension {

class ProviderSource : public cmio::ExtensionProviderSource, public std::enable_shared_from_this<ProviderSource> {
 public:
  // Builds the provider and the device and adds the device; a refusal is a fatal error.
  static std::shared_ptr<ProviderSource> make(std::shared_ptr<dispatch::DispatchQueue> clientQueue);

  Result<void> connectClient(const cmio::ExtensionClientRef& client) override;
  void disconnectClient(const cmio::ExtensionClientRef& client) override;
  cmio::PropertySet availableProperties() override;
  Result<cmio::ExtensionProviderProperties> providerPropertiesForProperties(const cmio::PropertySet& properties) override;
  Result<void> setProviderProperties(const cmio::ExtensionProviderProperties& properties) override;

  // Set during construction.
  std::shared_ptr<cmio::ExtensionProvider> provider;
  std::shared_ptr<DeviceSource> deviceSource;

 private:
  ProviderSource() = default;
};

}  // namespace tamberlo::extension
