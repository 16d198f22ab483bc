/*
 * Tries to open each video node on a named thread, collects one errno per node and reduces the
 * list to a single yes or no for the completion.
 */
#include "platform/capture/capture_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/capture/device_discovery.h"
#include "platform/base/named_thread.h"

namespace tamberlo::capture {

bool accessFromOpenResults(const std::vector<int>& openErrors) {
  if (openErrors.empty()) return true;
  // One result other than a permission error decides it: {EACCES, 0} and {EACCES, EBUSY} grant,
  // {EACCES, EPERM} denies.
  for (int error : openErrors) {
    // Busy, gone and the like are not a refusal of this user.
    if (error != EACCES && error != EPERM) return true;
  }
  return false;
}

AccessRequest::~AccessRequest() { end(); }

AccessRequest& AccessRequest::operator=(AccessRequest&& other) noexcept {
  if (this != &other) {
    // The old thread must be finished first: assigning to a std::thread that is still joinable
    // terminates the process.
    end();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void AccessRequest::end() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

AccessRequest requestAccess(std::function<void(bool granted)> completion, std::string devDir) {
  return AccessRequest(startNamedThread("tamberlo.access", [completion = std::move(completion), devDir = std::move(devDir)] {
    std::vector<int> results;
    for (const std::string& name : videoNodes(devDir)) {
      const std::string node = devDir + "/" + name;
      const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      // errno is read before close(), which could overwrite it.
      results.push_back(fd >= 0 ? 0 : errno);
      if (fd >= 0) ::close(fd);
    }
    if (completion) completion(accessFromOpenResults(results));
  }));
}

}  // namespace tamberlo::capture
