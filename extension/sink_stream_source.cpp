/*
 * Passes the camera service's start and stop of the input stream on to the device source.
 * Authorization has to come first: it stores the client, and startStream, which is given none,
 * reads that client back. Property answers are the common ones plus two fixed buffer counts.
 */
#include "extension/sink_stream_source.h"

#include "extension/device_source.h"

namespace tamberlo::extension {

cmio::PropertySet SinkStreamSource::availableProperties() {
  return {cmio::Property::StreamActiveFormatIndex,           cmio::Property::StreamFrameDuration,
          cmio::Property::StreamSinkBufferQueueSize,         cmio::Property::StreamSinkBuffersRequiredForStartup,
          cmio::Property::StreamSinkBufferUnderrunCount,     cmio::Property::StreamSinkEndOfData};
}

Result<cmio::ExtensionStreamProperties> SinkStreamSource::streamPropertiesForProperties(
    const cmio::PropertySet& properties) {
  cmio::ExtensionStreamProperties result = commonProperties(properties);
  if (properties.count(cmio::Property::StreamSinkBufferQueueSize)) result.sinkBufferQueueSize = kSinkBufferQueueSize;
  if (properties.count(cmio::Property::StreamSinkBuffersRequiredForStartup))
    result.sinkBuffersRequiredForStartup = kSinkBuffersRequiredForStartup;
  // The underrun count and end of data are offered but never filled.
  return result;
}

bool SinkStreamSource::authorizedToStartStreamForClient(const cmio::ExtensionClientRef& newClient) {
  std::lock_guard lock(clientLock);
  // A later authorization replaces an earlier one: if A and then B are authorized before the
  // start, the sink starts for B.
  client = newClient;
  return true;
}

Result<void> SinkStreamSource::startStream() {
  const cmio::ExtensionClientRef current = storedClient();
  // A start before any authorization reports success and leaves the sink alone.
  if (!current) return {};
  if (auto source = deviceSource()) source->startSink(current);
  return {};
}

Result<void> SinkStreamSource::stopStream() {
  if (auto source = deviceSource()) source->stopSink();
  return {};
}

// Returns a copy, so clientLock is already released when startSink runs.
cmio::ExtensionClientRef SinkStreamSource::storedClient() const {
  std::lock_guard lock(clientLock);
  return client;
}

}  // namespace tamberlo::extension
