// Whether this user may use the cameras: the answer to the application's permission request.
//
// Linux has no per-application camera permission outside a sandbox: the device nodes' owners and
// modes decide. So access is granted when the user can open at least one video node, or when
// there is none (nothing to refuse); it is denied when nodes exist and every one refuses the user
// with a permission error.
//
// Threads: requestAccess returns at once; the completion runs later on a thread of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tamberlo::capture {

void requestAccess(std::function<void(bool granted)> completion, std::string devDir = "/dev");

// The rule itself, from the errno of opening each video node (0 for success).
bool accessFromOpenResults(const std::vector<int>& openErrors);

}  // namespace tamberlo::capture
