/*
 * Picks the socket folder from the environment and, through prepareRendezvousFolder, creates it if
 * needed and then vets it.
 */
#include "platform/cmio/wire/rendezvous.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamberlo::cmio {

std::string rendezvousFolderPath() {
  const char* explicitDir = std::getenv(kServiceDirEnvironment);
  // A variable that is set but empty counts as unset.
  if (explicitDir && *explicitDir) return explicitDir;
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir && *runtimeDir) return std::string(runtimeDir) + "/tamberlo-camera";
  return "/tmp/tamberlo-camera-" + std::to_string(getuid());
}

Result<void> checkRendezvousFolder(const std::string& path) {
  auto fail = [&](int code, const std::string& reason) {
    return posixError(code, "camera folder " + path + " " + reason);
  };
  struct stat st {};
  // lstat does not follow links; with stat the symbolic link test below could never match.
  if (lstat(path.c_str(), &st) != 0) {
    // Saved at once, because building the message could change errno.
    const int errnum = errno;
    return fail(errnum, std::string("cannot be read: ") + std::strerror(errnum));
  }
  if (S_ISLNK(st.st_mode)) return fail(ELOOP, "is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, "is not a folder");
  if (st.st_uid != getuid()) return fail(EPERM, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  // Mode 0750 leaves 050 here and is refused.
  if (st.st_mode & 077) return fail(EACCES, "is not private (mode must be 0700)");
  return {};
}

Result<void> prepareRendezvousFolder(const std::string& path) {
  if (path.empty()) return posixError(EINVAL, "camera folder path is empty");
  // A path that already exists is no failure here, whatever it is; the check that follows decides
  // whether it will do.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errnoError("cannot create camera folder " + path);
  return checkRendezvousFolder(path);
}

std::string socketPathIn(const std::string& folder) { return folder + "/" + kSocketName; }

}  // namespace tamberlo::cmio
