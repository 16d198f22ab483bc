#include "extension/source_stream_source.h"

#include "extension/device_source.h"

namespace tamberlo::extension {

cmio::PropertySet SourceStreamSource::availableProperties() {
  return {cmio::Property::StreamActiveFormatIndex, cmio::Property::StreamFrameDuration};
}

std::optional<cmio::ExtensionStreamProperties> SourceStreamSource::streamPropertiesForProperties(
    const cmio::PropertySet& properties, cmio::Error*) {
  return commonProperties(properties);
}

bool SourceStreamSource::authorizedToStartStreamForClient(const cmio::ExtensionClientRef&) { return true; }

bool SourceStreamSource::startStream(cmio::Error*) {
  if (auto source = deviceSource()) source->startSourceClient();
  return true;
}

bool SourceStreamSource::stopStream(cmio::Error*) {
  if (auto source = deviceSource()) source->stopSourceClient();
  return true;
}

}  // namespace tamberlo::extension
