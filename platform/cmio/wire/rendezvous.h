// Where the camera service and its peers meet: a folder private to the user that holds the
// service's socket "camera.sock" and its instance lock "camera.lock".
//
// The folder is $TAMBERLO_CAMERA_SERVICE_DIR, else $XDG_RUNTIME_DIR/tamberlo-camera, else
// /tmp/tamberlo-camera-<uid>. It is created with mode 0700 and refused when it is a symbolic
// link, not a directory, not owned by this user, or open to group or others: anyone who could
// write there could put their own socket in place of the camera's.
// Threads: any. Failures: an Error whose code is an errno value (posix domain) naming the kind of
// problem (the failing call's, or ELOOP for a symbolic link, ENOTDIR for not a folder, EPERM for
// another user's folder, EACCES for one open to others, EINVAL for an empty path) and whose
// message names the folder and the problem.
#pragma once

#include <string>

#include "platform/base/error.h"

namespace tamberlo::cmio {

inline constexpr const char* kServiceDirEnvironment = "TAMBERLO_CAMERA_SERVICE_DIR";
inline constexpr const char* kSocketName = "camera.sock";
inline constexpr const char* kLockName = "camera.lock";

// The folder path from the environment (not checked, not created).
std::string rendezvousFolderPath();

// Checks an existing folder: a real directory, owned by this user, mode without group/other bits.
Result<void> checkRendezvousFolder(const std::string& path);

// Creates the folder (mode 0700, the parent must exist) when it is missing, then checks it.
Result<void> prepareRendezvousFolder(const std::string& path);

std::string socketPathIn(const std::string& folder);

}  // namespace tamberlo::cmio
