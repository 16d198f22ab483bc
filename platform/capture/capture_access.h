// Whether this user may use the cameras: the answer to the application's permission request.
//
// Linux has no per-application camera permission outside a sandbox: the device nodes' owners and
// modes decide. So access is granted when the user can open at least one video node, or when
// there is none (nothing to refuse); it is denied when nodes exist and every one refuses the user
// with a permission error.
//
// Threads: requestAccess returns at once; the check and then the completion run on a thread of
// the request's own. Ownership: the caller owns the AccessRequest; destroying it waits for the
// check and the completion to end, so the completion must not wait for the owner's thread.
// Failures: none to report; a node that cannot be opened for any other reason counts as usable.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tamberlo::capture {

// A running access check. Destroying it, or assigning another request to it, waits for the check
// and its completion to end, so no check outlives its owner.
class AccessRequest {
 public:
  AccessRequest() = default;
  ~AccessRequest();
  AccessRequest(AccessRequest&&) noexcept = default;
  AccessRequest& operator=(AccessRequest&& other) noexcept;
  AccessRequest(const AccessRequest&) = delete;
  AccessRequest& operator=(const AccessRequest&) = delete;

 private:
  friend AccessRequest requestAccess(std::function<void(bool granted)> completion, std::string devDir);
  explicit AccessRequest(std::thread thread) : thread_(std::move(thread)) {}
  void end();

  // Joined by end(). A completion that destroys the request that runs it cannot wait for its own
  // thread: end() lets that thread go instead, which is safe because the thread touches nothing
  // of the request's after the completion returns.
  std::thread thread_;
};

[[nodiscard]] AccessRequest requestAccess(std::function<void(bool granted)> completion,
                                          std::string devDir = "/dev");

// The rule itself, from the errno of opening each video node (0 for success).
bool accessFromOpenResults(const std::vector<int>& openErrors);

}  // namespace tamberlo::capture
