// Notices cameras being plugged in and unplugged, by watching the device folders with inotify.
//
// The kernel makes and removes /dev/videoN as a camera comes and goes; udev then sets the node's
// group and mode (so it may open only a moment later) and makes the /dev/v4l/by-id and by-path
// links that discovery names the camera by. Every one of those steps is an event here, so a
// caller that discovers again after the events settle sees the camera as it will stay.
// Needs no udev daemon, and works as well on a folder of stand-in files (tests).
//
// Threads: one thread, the owner's (the application polls fd() on its main thread).
// Failures: a folder that cannot be watched (no inotify, no /dev) leaves isWatching() false;
// folders of links that appear later are watched from the next readEvents() on.
#pragma once

#include <string>
#include <vector>

#include "platform/capture/device_discovery.h"

namespace tamberlo::capture {

class DeviceMonitor {
 public:
  explicit DeviceMonitor(const DiscoveryEnvironment& environment = DiscoveryEnvironment::system());
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  bool isWatching() const { return watchingDevices_; }
  // Readable when events are waiting; non-blocking, close-on-exec. −1 when not watching.
  int fd() const { return fd_; }
  // Reads every waiting event without blocking. True when one concerned a video node or its
  // links, that is when the cameras may have changed.
  bool readEvents();

 private:
  void watchLinkFolders();

  int fd_ = -1;
  bool watchingDevices_ = false;
  int devicesWatch_ = -1;
  std::vector<std::string> linkFolders_;  // the by-id and by-path folders and their parent
};

}  // namespace tamberlo::capture
