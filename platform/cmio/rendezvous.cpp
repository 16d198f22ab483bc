/*
 * Chooses the folder where the service and its clients meet, and accepts it only if it is a real
 * directory private to this user. The path comes from the environment or a per-user fallback;
 * preparing it creates the folder if needed, then runs the same check an existing one gets.
 */
#include "platform/cmio/rendezvous.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamberlo::cmio {

std::string rendezvousFolderPath() {
  const char* explicitDir = std::getenv(kServiceDirEnvironment);
  // A variable set to an empty string counts as unset.
  if (explicitDir && *explicitDir) return explicitDir;
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir && *runtimeDir) return std::string(runtimeDir) + "/tamberlo-camera";
  return "/tmp/tamberlo-camera-" + std::to_string(getuid());
}

bool checkRendezvousFolder(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = "camera folder " + path + " " + reason;
    return false;
  };
  struct stat st {};
  // lstat examines the entry itself; stat would follow a link and the next test could never match.
  if (lstat(path.c_str(), &st) != 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail("is not a folder");
  if (st.st_uid != getuid()) return fail("belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  // Any group or other bit fails: 0750 & 077 leaves 050.
  if (st.st_mode & 077) return fail("is not private (mode must be 0700)");
  return true;
}

bool prepareRendezvousFolder(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "camera folder path is empty";
    return false;
  }
  // EEXIST may mean a file or link, so the check below decides.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create camera folder " + path + ": " + std::strerror(errno);
    return false;
  }
  return checkRendezvousFolder(path, error);
}

std::string socketPathIn(const std::string& folder) { return folder + "/" + kSocketName; }

}  // namespace tamberlo::cmio
