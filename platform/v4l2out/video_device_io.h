// The seam between the loopback writer and the kernel: the few system calls it makes on V4L2
// nodes. KernelVideoDeviceIO makes the real calls; tests put a stand-in device behind it.
//
// Every call returns a negative errno on failure (never sets errno as its only report), so a
// stand-in can fail in any way the kernel can. Calls come from the loopback writer's own thread.
//
// Whether an application reads the device: v4l2loopback 0.13 and later (and distributions'
// 0.12 builds carrying the patch) send V4L2_EVENT_PRI_CLIENT_USAGE, subscribed and dequeued
// through control(); older drivers tell nothing, so the writer counts the device's openers
// instead (countOpeners, again whenever watchOpenings / readOpenings saw an open or a close).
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

  // Waits until the device `fd` has an event to dequeue, `wakeFd` is readable, or timeoutMs
  // passes (-1: no limit). fd -1 waits for the wake descriptor alone. A bitmask of kDeviceEvent
  // and kWoken (0 after the time-out), or -errno. The wake descriptor is not read.
  static constexpr int kDeviceEvent = 1;
  static constexpr int kWoken = 2;
  virtual int waitForEvent(int fd, int wakeFd, int timeoutMs) = 0;

  // How many open descriptors of this user's processes refer to the device node at `path`,
  // this process's own included; or -errno.
  virtual int countOpeners(const std::string& path) = 0;
  // A handle that notes, from now on, every open and close of the node at `path`; or -errno.
  virtual int watchOpenings(const std::string& path) = 0;
  // Whether the watch saw an open or a close since the last call (how many is not reliable:
  // the kernel merges alike events); never blocks.
  virtual bool readOpenings(int watch) = 0;
  virtual void closeWatch(int watch) = 0;
};

}  // namespace tamberlo::v4l2out
