// The extension's provider: the root of what the extension publishes, and the owner of the
// camera service that carries it to other processes.
//
// Life: make the provider with its source, add devices (their streams already added), then
// startService. The service listens on "camera.sock" in the rendezvous folder (see
// rendezvous.h) or on a socket systemd passed in, runs its socket loop on a thread of its own,
// and calls into the sources on a serial queue: the client queue given here, or its own
// "tamberlo.source". Destroying the provider stops the service.
// Threads: any. Failures: an Error whose message says why. Its code is, for startService, an
// errno value in the posix domain (EALREADY when already serving, EADDRINUSE when another
// extension serves in the folder, else that of the call that failed); for addDevice, the camera
// status ServiceStatus::NotAllowed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cmio/server/extension_device.h"
#include "platform/cmio/server/extension_sources.h"
#include "platform/dispatch/dispatch_queue.h"

namespace tamberlo::cmio {

class CameraService;

struct ServiceOptions {
  // The rendezvous folder; empty: the one the environment names.
  std::string folder;
  // Use a listening socket passed by systemd (LISTEN_FDS) when there is one.
  bool acceptSocketActivation = true;
};

class ExtensionProvider : public std::enable_shared_from_this<ExtensionProvider> {
 public:
  static std::shared_ptr<ExtensionProvider> make(std::weak_ptr<ExtensionProviderSource> source,
                                                 std::shared_ptr<dispatch::DispatchQueue> clientQueue);
  ~ExtensionProvider();

  // Starts serving the provider's devices to other processes.
  static Result<void> startService(const std::shared_ptr<ExtensionProvider>& provider,
                                   const ServiceOptions& options = {});
  // Stops serving (in-process tests; the extension itself serves until it ends).
  void stopService();
  // The folder the service listens in; empty before startService.
  std::string serviceFolder() const;

  // Refused for a null device, one already added, or a UUID another device has.
  Result<void> addDevice(const std::shared_ptr<ExtensionDevice>& device);
  std::vector<std::shared_ptr<ExtensionDevice>> devices() const;
  std::shared_ptr<ExtensionProviderSource> source() const { return source_.lock(); }

 private:
  ExtensionProvider(std::weak_ptr<ExtensionProviderSource> source);

  const std::weak_ptr<ExtensionProviderSource> source_;
  std::shared_ptr<CameraService> service_;
  mutable std::mutex mutex_;
  // guarded by mutex_
  std::vector<std::shared_ptr<ExtensionDevice>> devices_;
};

}  // namespace tamberlo::cmio
