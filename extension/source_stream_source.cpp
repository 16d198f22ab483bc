/*
 * Forwards starts and stops of the output stream to the device source, which also supplies the
 * client count reported here. Every client is authorized, and no client is remembered.
 */
#include "extension/source_stream_source.h"

#include "extension/device_source.h"

namespace tamberlo::extension {

cmio::PropertySet SourceStreamSource::availableProperties() {
  return {cmio::Property::StreamActiveFormatIndex, cmio::Property::StreamFrameDuration};
}

Result<cmio::ExtensionStreamProperties> SourceStreamSource::streamPropertiesForProperties(
    const cmio::PropertySet& properties) {
  Result<cmio::ExtensionStreamProperties> result = commonProperties(properties);
  // An error from the common properties is returned as it is. Without a device source the count is
  // left unset by this code.
  if (result && properties.count(cmio::Property::StreamClientsReading)) {
    if (auto source = deviceSource()) result->clientsReading = static_cast<uint32_t>(source->sourceClientCount());
  }
  return result;
}

bool SourceStreamSource::authorizedToStartStreamForClient(const cmio::ExtensionClientRef&) { return true; }

Result<void> SourceStreamSource::startStream() {
  if (auto source = deviceSource()) source->startSourceClient();
  return {};
}

Result<void> SourceStreamSource::stopStream() {
  if (auto source = deviceSource()) source->stopSourceClient();
  return {};
}

}  // namespace tamberlo::extension
