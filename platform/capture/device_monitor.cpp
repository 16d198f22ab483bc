#include "platform/capture/device_monitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace tamberlo::capture {
namespace {

constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Entries of the device folder that concern cameras: the nodes, and the folder of their links.
bool concernsCameras(const char* name) {
  return std::strncmp(name, "video", 5) == 0 || std::strcmp(name, "v4l") == 0;
}

}  // namespace

Result<DeviceMonitor> DeviceMonitor::watch(const DiscoveryEnvironment& environment) {
  DeviceMonitor monitor;
  monitor.fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!monitor.fd_.valid()) return errnoError("inotify_init1");
  monitor.devicesWatch_ =
      ::inotify_add_watch(monitor.fd_.get(), environment.devDir.c_str(), kEntryEvents | IN_ONLYDIR);
  if (monitor.devicesWatch_ < 0) return errnoError("cannot watch " + environment.devDir);
  monitor.linkFolders_ = {parentOf(environment.byIdDir), environment.byIdDir, environment.byPathDir};
  monitor.watchLinkFolders();
  return monitor;
}

void DeviceMonitor::watchLinkFolders() {
  // Adding a watch that exists already only refreshes it; a folder that is not there yet fails
  // and is tried again after the next event.
  for (const std::string& folder : linkFolders_) {
    if (!folder.empty()) ::inotify_add_watch(fd_.get(), folder.c_str(), kEntryEvents | IN_ONLYDIR);
  }
}

bool DeviceMonitor::readEvents() {
  bool relevant = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        relevant = true;  // events were lost: assume the worst
      } else if (event->wd != devicesWatch_) {
        relevant = true;  // anything in the folders of links
      } else if (event->len > 0 && concernsCameras(event->name)) {
        relevant = true;
      }
    }
  }
  if (relevant) watchLinkFolders();
  return relevant;
}

}  // namespace tamberlo::capture
