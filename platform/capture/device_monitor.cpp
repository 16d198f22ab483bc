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

DeviceMonitor::DeviceMonitor(const DiscoveryEnvironment& environment) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  devicesWatch_ = ::inotify_add_watch(fd_, environment.devDir.c_str(), kEntryEvents | IN_ONLYDIR);
  watchingDevices_ = devicesWatch_ >= 0;
  if (!watchingDevices_) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  linkFolders_ = {parentOf(environment.byIdDir), environment.byIdDir, environment.byPathDir};
  watchLinkFolders();
}

DeviceMonitor::~DeviceMonitor() {
  if (fd_ >= 0) ::close(fd_);
}

void DeviceMonitor::watchLinkFolders() {
  // Adding a watch that exists already only refreshes it; a folder that is not there yet fails
  // and is tried again after the next event.
  for (const std::string& folder : linkFolders_) {
    if (!folder.empty()) ::inotify_add_watch(fd_, folder.c_str(), kEntryEvents | IN_ONLYDIR);
  }
}

bool DeviceMonitor::readEvents() {
  if (fd_ < 0) return false;
  bool relevant = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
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
