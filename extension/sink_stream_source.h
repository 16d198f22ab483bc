// The input stream "Tamberlo Input" that the application writes: its start begins the device
// source's consume loop for the client last authorized to start it.
//
// Threads: the camera service calls it on its own queue; `client` is guarded by clientLock
// because an authorization and a start may come from different threads.
#pragma once

#include <mutex>

#include "extension/base_stream_source.h"

namespace tamberlo::extension {

class SinkStreamSource : public BaseStreamSource {
 public:
  static constexpr uint32_t kSinkBufferQueueSize = 1;
  static constexpr uint32_t kSinkBuffersRequiredForStartup = 1;

  using BaseStreamSource::BaseStreamSource;

  cmio::PropertySet availableProperties() override;
  Result<cmio::ExtensionStreamProperties> streamPropertiesForProperties(const cmio::PropertySet& properties) override;
  bool authorizedToStartStreamForClient(const cmio::ExtensionClientRef& client) override;
  Result<void> startStream() override;
  Result<void> stopStream() override;

  cmio::ExtensionClientRef storedClient() const;

 private:
  mutable std::mutex clientLock;
  cmio::ExtensionClientRef client;  // guarded by clientLock; the last client authorized
};

}  // namespace tamberlo::extension
