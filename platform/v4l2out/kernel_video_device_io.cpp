#include "platform/v4l2out/kernel_video_device_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace tamberlo::v4l2out {
namespace {

// "video12" → 12; anything else → -1.
long nodeNumber(const char* entry) {
  if (std::strncmp(entry, "video", 5) != 0 || entry[5] == '\0') return -1;
  char* end = nullptr;
  const long number = std::strtol(entry + 5, &end, 10);
  return (*end == '\0' && number >= 0) ? number : -1;
}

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

int KernelVideoDeviceIO::openDevice(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -errno;
  // A path from a setting could name a regular file or a pipe; only a device node takes frames.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    ::close(fd);
    return -ENOTTY;
  }
  return fd;
}

void KernelVideoDeviceIO::closeDevice(int fd) {
  if (fd >= 0) ::close(fd);
}

int KernelVideoDeviceIO::control(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? -errno : 0;
}

ssize_t KernelVideoDeviceIO::writeBytes(int fd, const void* data, size_t size) {
  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  return written < 0 ? -errno : written;
}

}  // namespace tamberlo::v4l2out
