// The cameras of a sandboxed Tamberlo: xdg-desktop-portal's Camera portal on the session bus.
//
// Inside a sandbox (Flatpak: /.flatpak-info exists) the PipeWire socket shows no cameras. The
// portal asks the person once (AccessCamera; the answer is kept in the permission store), then
// hands out a PipeWire connection that shows the camera nodes only (OpenPipeWireRemote), which
// pw_context_connect_fd takes. Outside a sandbox Tamberlo connects to PipeWire directly;
// TAMBERLO_CAMERA_PORTAL=1 makes it use the portal there as well (tests, and trying the
// sandbox's road), =0 never.
//
// Threads: any; every call blocks its caller (accessCamera until the person answers, at most the
// time-out given). Failures: said in words; nothing throws.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace tamberlo::capture {

bool camerasThroughPortal();

struct PortalAnswer {
  enum class Access { granted, refused, unavailable };
  Access access = Access::unavailable;
  std::string why;  // for refused and unavailable
};

// Asks for the cameras. Gives up at `timeout`, or soon after `cancelled` becomes true.
PortalAnswer accessCamera(std::chrono::milliseconds timeout, const std::atomic<bool>* cancelled = nullptr);

// A PipeWire connection showing the cameras; needs access granted. Error: posix EACCES when the
// portal refuses, EIO when there is no portal, with its words.
Result<UniqueFd> openCameraRemote();

}  // namespace tamberlo::capture
