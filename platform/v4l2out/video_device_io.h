// The seam between the loopback writer and the kernel: the few system calls it makes on V4L2
// nodes. KernelVideoDeviceIO makes the real calls; tests put a stand-in device behind it.
//
// Every call returns a negative errno on failure (never sets errno as its only report), so a
// stand-in can fail in any way the kernel can. Calls come from the loopback writer's own thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tamberlo::v4l2out {

// A /dev/videoN node and the name the kernel gives it (its card label; empty when unknown).
struct VideoNode {
  std::string path;
  std::string name;
};

class VideoDeviceIO {
 public:
  virtual ~VideoDeviceIO() = default;

  // The video nodes of this machine, in node-number order.
  virtual std::vector<VideoNode> listNodes() = 0;
  // Opens a character device write-only and non-blocking: a descriptor, or -errno (-ENOTTY for a
  // path that is not a character device).
  virtual int openDevice(const std::string& path) = 0;
  virtual void closeDevice(int fd) = 0;
  // ioctl(2): 0, or -errno.
  virtual int control(int fd, unsigned long request, void* argument) = 0;
  // write(2): bytes written, or -errno.
  virtual ssize_t writeBytes(int fd, const void* data, size_t size) = 0;
};

}  // namespace tamberlo::v4l2out
