// What the camera service calls on the extension's objects: the provider, device and stream
// source interfaces, and the client object that stands for one connected process.
//
// Threads: the service calls every method on its own threads (one serial queue: the provider's
// client queue when one was given, else the service's own), never on the thread that does
// socket I/O; implementations may call back into the service from there.
// Ownership: the provider, device and stream objects hold their source weakly; the extension
// owns its sources.
// Failures: an Error whose code is a status from cmio_types.h (ServiceStatus::Failed when
// nothing more specific applies) and whose message says why. The service answers a peer whose
// start failed with ServiceStatus::Failed, and logs why a client was turned away.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/error.h"
#include "platform/cmio/server/extension_properties.h"
#include "platform/cmio/server/extension_stream_format.h"

namespace tamberlo::cmio {

// One connected process (an application or a stream client), for as long as it is connected.
class ExtensionClient {
 public:
  ExtensionClient(uint64_t clientID, pid_t pid, uid_t uid) : clientID_(clientID), pid_(pid), uid_(uid) {}
  uint64_t clientID() const { return clientID_; }
  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }

 private:
  uint64_t clientID_;
  pid_t pid_;
  uid_t uid_;
};
using ExtensionClientRef = std::shared_ptr<const ExtensionClient>;

class ExtensionProviderSource {
 public:
  virtual ~ExtensionProviderSource() = default;
  // A process connected. An error turns it away.
  virtual Result<void> connectClient(const ExtensionClientRef& client) = 0;
  virtual void disconnectClient(const ExtensionClientRef& client) = 0;
  virtual PropertySet availableProperties() = 0;
  virtual Result<ExtensionProviderProperties> providerPropertiesForProperties(const PropertySet& properties) = 0;
  virtual Result<void> setProviderProperties(const ExtensionProviderProperties& properties) = 0;
};

class ExtensionDeviceSource {
 public:
  virtual ~ExtensionDeviceSource() = default;
  virtual PropertySet availableProperties() = 0;
  virtual Result<ExtensionDeviceProperties> devicePropertiesForProperties(const PropertySet& properties) = 0;
  virtual Result<void> setDeviceProperties(const ExtensionDeviceProperties& properties) = 0;
};

class ExtensionStreamSource {
 public:
  virtual ~ExtensionStreamSource() = default;
  virtual std::vector<std::shared_ptr<ExtensionStreamFormat>> formats() = 0;
  virtual PropertySet availableProperties() = 0;
  virtual Result<ExtensionStreamProperties> streamPropertiesForProperties(const PropertySet& properties) = 0;
  virtual Result<void> setStreamProperties(const ExtensionStreamProperties& properties) = 0;
  // Asked before every start by a client; false refuses that client's start.
  virtual bool authorizedToStartStreamForClient(const ExtensionClientRef& client) = 0;
  // Once per client that starts the stream, and once per client that stops it (or goes away).
  virtual Result<void> startStream() = 0;
  virtual Result<void> stopStream() = 0;
};

}  // namespace tamberlo::cmio
