// The real system calls behind VideoDeviceIO: node names from sysfs, descriptors from open(2),
// openings from /proc and inotify. Descriptors and watches it gives are kernel descriptors, closed
// by closeDevice() / closeWatch(); failures carry the call's errno (see VideoDeviceIO).
//
// Threads: holds only the two folder names; safe from any thread.
#pragma once

#include <string>

#include "platform/v4l2out/video_device_io.h"

namespace tamberlo::v4l2out {

class KernelVideoDeviceIO : public VideoDeviceIO {
 public:
  // Folders to read; other roots exist for tests of the listing.
  explicit KernelVideoDeviceIO(std::string sysfsDir = "/sys/class/video4linux", std::string devDir = "/dev");

  // Nodes come from sysfs (with their names) when it is mounted; else from the video* entries
  // of the device folder, names unknown.
  std::vector<VideoNode> listNodes() override;
  Result<int> openDevice(const std::string& path) override;
  void closeDevice(int fd) override;
  Result<void> control(int fd, unsigned long request, void* argument) override;
  Result<size_t> writeBytes(int fd, const void* data, size_t size) override;
  Result<int> waitForEvent(int fd, int wakeFd, int timeoutMs) override;
  // Reads /proc/*/fd once: tens of milliseconds on a busy desktop, so only when a device opens.
  Result<int> countOpeners(const std::string& path) override;
  // inotify on the node: IN_OPEN and IN_CLOSE_* from every process, this one's included.
  Result<int> watchOpenings(const std::string& path) override;
  bool readOpenings(int watch) override;
  void closeWatch(int watch) override;

 private:
  std::string sysfsDir_;
  std::string devDir_;
};

}  // namespace tamberlo::v4l2out
