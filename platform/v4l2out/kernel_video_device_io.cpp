/*
 * Makes the system calls the loopback writer needs and turns their failures into Results, so errno
 * never has to be read by the caller. Calls that a signal interrupts are started again here. The
 * descriptor from openDevice() goes through control(), waitForEvent() and writeBytes() until it is
 * closed. Reader detection pairs watchOpenings() with countOpeners(): the watch must exist before
 * the first count, or an opening between the two would be missed.
 */
#include "platform/v4l2out/kernel_video_device_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/base/unique_fd.h"

namespace tamberlo::v4l2out {
namespace {

// "video12" → 12; anything else → -1.
long nodeNumber(const char* entry) {
  // A bare "video" has to stop here: strtol would find no digits, leave end at the terminator and
  // return 0, which would pass as node 0.
  if (std::strncmp(entry, "video", 5) != 0 || entry[5] == '\0') return -1;
  char* end = nullptr;
  const long number = std::strtol(entry + 5, &end, 10);
  return (*end == '\0' && number >= 0) ? number : -1;
}

// Sorted by number, so video2 comes before video10; readdir gives no useful order. A folder that
// cannot be opened gives an empty list.
std::vector<std::pair<long, std::string>> numberedEntries(const std::string& folder) {
  std::vector<std::pair<long, std::string>> entries;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (dirent* entry = readdir(dir)) {
    const long number = nodeNumber(entry->d_name);
    if (number >= 0) entries.emplace_back(number, entry->d_name);
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// /proc/<pid> of every process.
std::vector<std::string> processFolders() {
  std::vector<std::string> folders;
  DIR* proc = opendir("/proc");
  if (!proc) return folders;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Names such as "self" leave end on a letter, so a process is listed only under its number.
    if (*end == '\0' && pid > 0) folders.push_back(std::string("/proc/") + entry->d_name);
  }
  closedir(proc);
  return folders;
}

// The line without its newline, so a name can be compared with a card label directly. Empty when
// the file cannot be read, which listNodes() passes on as an unknown name.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

KernelVideoDeviceIO::KernelVideoDeviceIO(std::string sysfsDir, std::string devDir)
    : sysfsDir_(std::move(sysfsDir)), devDir_(std::move(devDir)) {}

std::vector<VideoNode> KernelVideoDeviceIO::listNodes() {
  std::vector<VideoNode> nodes;
  auto entries = numberedEntries(sysfsDir_);
  const bool named = !entries.empty();
  if (!named) entries = numberedEntries(devDir_);
  for (const auto& [number, entry] : entries) {
    nodes.push_back({devDir_ + "/" + entry, named ? firstLine(sysfsDir_ + "/" + entry + "/name") : std::string()});
  }
  return nodes;
}

Result<int> KernelVideoDeviceIO::openDevice(const std::string& path) {
  // O_NONBLOCK makes a busy device answer EAGAIN instead of holding up the writer, and lets a loop
  // that dequeues events end when none are left.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return deviceError(errno);
  // A path from a setting could name a regular file or a pipe; only a device node takes frames.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode)) return deviceError(ENOTTY);
  return fd.release();
}

void KernelVideoDeviceIO::closeDevice(int fd) {
  if (fd >= 0) ::close(fd);
}

Result<void> KernelVideoDeviceIO::control(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return deviceError(errno);
  return {};
}

// Returns 0 on timeout, or both bits when both descriptors are ready; a negative timeout waits
// without limit. The wake descriptor is not drained here, so the caller must read it or the next
// wait returns at once.
Result<int> KernelVideoDeviceIO::waitForEvent(int fd, int wakeFd, int timeoutMs) {
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLPRI, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  int ready;
  do {
    ready = ::poll(fds, count, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return deviceError(errno);
  int result = 0;
  if (fds[0].revents & POLLIN) result |= kWoken;
  if (count == 2 && (fds[1].revents & POLLPRI)) result |= kDeviceEvent;
  // A device that reports an error would wake the caller at once for ever.
  if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[1].revents & POLLPRI)) {
    return deviceError(EIO);
  }
  return result;
}

// Counts descriptors, not processes: one program with the node open twice adds two, and the
// caller's own descriptor is included.
Result<int> KernelVideoDeviceIO::countOpeners(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return deviceError(errno);
  if (!S_ISCHR(node.st_mode)) return deviceError(ENOTTY);
  int openers = 0;
  for (const std::string& process : processFolders()) {
    const std::string fdFolder = process + "/fd";
    DIR* fds = opendir(fdFolder.c_str());
    if (!fds) continue;  // another user's process, or gone
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      struct stat target {};
      // stat follows the link to the open file, and comparing device numbers finds the node under
      // whatever path it was opened.
      if (::stat((fdFolder + "/" + entry->d_name).c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
          target.st_rdev == node.st_rdev)
        ++openers;
    }
    closedir(fds);
  }
  return openers;
}

Result<int> KernelVideoDeviceIO::watchOpenings(const std::string& path) {
  UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.valid()) return deviceError(errno);
  if (inotify_add_watch(watch.get(), path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    return deviceError(errno);
  }
  return watch.release();
}

bool KernelVideoDeviceIO::readOpenings(int watch) {
  alignas(inotify_event) char buffer[4096];
  // Ends only because the watch is non-blocking: three openings may be drained together and give a
  // single true.
  bool seen = false;
  // Only whether: the events themselves say nothing the caller does not count afresh.
  while (::read(watch, buffer, sizeof buffer) > 0) seen = true;
  return seen;
}

void KernelVideoDeviceIO::closeWatch(int watch) {
  // The writer passes -1 when it has no watch.
  if (watch >= 0) ::close(watch);
}

// A short write is returned as its count, not as an error; the caller compares it with the image
// size.
Result<size_t> KernelVideoDeviceIO::writeBytes(int fd, const void* data, size_t size) {
  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  if (written < 0) return deviceError(errno);
  return static_cast<size_t>(written);
}

}  // namespace tamberlo::v4l2out
