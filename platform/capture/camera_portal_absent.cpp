// A build without sd-bus: the camera portal cannot be asked.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/yes_no.h"
#include "platform/capture/camera_portal.h"

namespace tamberlo::capture {

// Can still be true in this build, and the two calls below then fail at once without touching a
// bus. A value that is neither yes nor no leaves the decision to the sandbox file.
bool camerasThroughPortal() {
  if (const char* forced = std::getenv("TAMBERLO_CAMERA_PORTAL")) {
    if (const auto on = parseYesNo(forced)) return *on;
  }
  struct stat st {};
  return ::stat("/.flatpak-info", &st) == 0;
}

PortalAnswer accessCamera(std::chrono::milliseconds, const std::atomic<bool>*) {
  return {PortalAnswer::Access::unavailable, "this build of Tamberlo cannot reach the camera portal"};
}

Result<UniqueFd> openCameraRemote() {
  return posixError(EIO, "this build of Tamberlo cannot reach the camera portal");
}

}  // namespace tamberlo::capture
