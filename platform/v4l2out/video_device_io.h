// The seam between the loopback writer and the kernel: the few system calls it makes on V4L2
// nodes. KernelVideoDeviceIO makes the real calls; tests put a stand-in device behind it.
//
// Threads: every call comes from the loopback writer's own thread, one at a time; an
// implementation that tests also drive from elsewhere guards itself.
//
// Ownership: a descriptor from openDevice() and a watch from watchOpenings() belong to the caller
// until it hands them back to closeDevice() / closeWatch(). They are handles of this seam, not
// necessarily kernel descriptors (a stand-in numbers its own), so nothing else may close them.
//
// Failures: a call that can fail returns a Result whose Error has the errno as a posix `code` and
// the system's words for it as the message, and nothing more (deviceError() makes one). The writer
// knows what it was doing and which node it was on, and puts the words into its own sentence.
// A stand-in can fail in any way the kernel can by returning the same.
//
// Whether an application reads the device: v4l2loopback 0.13 and later (and distributions'
// 0.12 builds carrying the patch) send V4L2_EVENT_PRI_CLIENT_USAGE, subscribed and dequeued
// through control(); older drivers tell nothing, so the writer counts the device's openers
// instead (countOpeners, again whenever watchOpenings / readOpenings saw an open or a close).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace tamberlo::v4l2out {

// The failure of a call on the seam: `errnum` with the system's words for it.
inline Error deviceError(int errnum) { return posixError(errnum, std::strerror(errnum)); }

// A /dev/videoN node and the name the kernel gives it (its card label; empty when unknown).
struct VideoNode {
  std::string path;
  std::string name;
};

class VideoDeviceIO {
 public:
  virtual ~VideoDeviceIO() = default;

  // The video nodes of this machine, in node-number order; none when they cannot be listed.
  virtual std::vector<VideoNode> listNodes() = 0;
  // Opens a character device write-only and non-blocking, giving its descriptor; ENOTTY for a
  // path that is not a character device.
  virtual Result<int> openDevice(const std::string& path) = 0;
  virtual void closeDevice(int fd) = 0;
  // ioctl(2).
  virtual Result<void> control(int fd, unsigned long request, void* argument) = 0;
  // write(2): how many bytes were written (EAGAIN while the device cannot take them).
  virtual Result<size_t> writeBytes(int fd, const void* data, size_t size) = 0;

  // Waits until the device `fd` has an event to dequeue, `wakeFd` is readable, or timeoutMs
  // passes (-1: no limit). fd -1 waits for the wake descriptor alone. Gives a bitmask of
  // kDeviceEvent and kWoken (0 after the time-out); EIO when the device reports an error instead
  // of an event. The wake descriptor is not read.
  static constexpr int kDeviceEvent = 1;
  static constexpr int kWoken = 2;
  virtual Result<int> waitForEvent(int fd, int wakeFd, int timeoutMs) = 0;

  // How many open descriptors of this user's processes refer to the device node at `path`,
  // this process's own included.
  virtual Result<int> countOpeners(const std::string& path) = 0;
  // A watch that notes, from now on, every open and close of the node at `path`.
  virtual Result<int> watchOpenings(const std::string& path) = 0;
  // Whether the watch saw an open or a close since the last call (how many is not reliable:
  // the kernel merges alike events); never blocks.
  virtual bool readOpenings(int watch) = 0;
  virtual void closeWatch(int watch) = 0;
};

}  // namespace tamberlo::v4l2out
