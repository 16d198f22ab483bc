// Notices cameras being plugged in and unplugged, by watching the device folders with inotify.
//
// The kernel makes and removes /dev/videoN as a camera comes and goes; udev then sets the node's
// group and mode (so it may open only a moment later) and makes the /dev/v4l/by-id and by-path
// links that discovery names the camera by. Every one of those steps is an event here, so a
// caller that discovers again after the events settle sees the camera as it will stay.
// Needs no udev daemon, and works as well on a folder of stand-in files (tests).
//
// Threads: one thread, the owner's (the application polls fd() on its main thread).
// Ownership: the monitor owns its inotify descriptor; fd() lends it.
// Failures: watch returns an Error when the device folder cannot be watched (no inotify, no
// /dev); its code is the (posix) errno of the failing call. Folders of links that appear later are
// watched from the next readEvents() on.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/capture/device_discovery.h"

namespace tamberlo::capture {

class DeviceMonitor {
 public:
  // Starts watching the environment's device folder and its folders of links.
  static Result<DeviceMonitor> watch(const DiscoveryEnvironment& environment = DiscoveryEnvironment::system());
  DeviceMonitor(DeviceMonitor&&) = default;
  DeviceMonitor& operator=(DeviceMonitor&&) = default;

  // Readable when events are waiting; non-blocking, close-on-exec.
  int fd() const { return fd_.get(); }
  // Reads every waiting event without blocking. True when one concerned a video node or its
  // links, that is when the cameras may have changed.
  bool readEvents();

 private:
  DeviceMonitor() = default;
  void watchLinkFolders();

  UniqueFd fd_;
  int devicesWatch_ = -1;
  std::vector<std::string> linkFolders_;  // the by-id and by-path folders and their parent
};

}  // namespace tamberlo::capture
