#include "platform/capture/capture_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/capture/device_discovery.h"

namespace tamberlo::capture {

bool accessFromOpenResults(const std::vector<int>& openErrors) {
  if (openErrors.empty()) return true;
  for (int error : openErrors) {
    // Busy, gone and the like are not a refusal of this user.
    if (error != EACCES && error != EPERM) return true;
  }
  return false;
}

void requestAccess(std::function<void(bool granted)> completion, std::string devDir) {
  std::thread([completion = std::move(completion), devDir = std::move(devDir)] {
    std::vector<int> results;
    for (const std::string& name : videoNodes(devDir)) {
      const std::string node = devDir + "/" + name;
      const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      results.push_back(fd >= 0 ? 0 : errno);
      if (fd >= 0) ::close(fd);
    }
    if (completion) completion(accessFromOpenResults(results));
  }).detach();
}

}  // namespace tamberlo::capture
