// A stand-in for the kernel behind the loopback writer's seam: video nodes that answer
// VIDIOC_QUERYCAP, VIDIOC_S_FMT, VIDIOC_S_PARM, VIDIOC_STREAMON and VIDIOC_STREAMOFF as
// v4l2loopback does, send its client-usage event (or, as older versions, none: then readers show
// as openers of the node), record every call, and can be told to fail or to block.
//
// Its caps follow the node's writers as v4l2loopback 0.12 with exclusive_caps=1 does (what a
// real kernel showed):
//   - a fresh node offers OUTPUT;
//   - STREAMON by a writer: CAPTURE instead of OUTPUT, and the opener counts as the writer;
//   - write() without STREAMON: CAPTURE instead of OUTPUT too, but the opener is no writer;
//   - STREAMOFF: CAPTURE goes (the stream it stood for has ended);
//   - a writer (an opener that did STREAMON) closes: OUTPUT again, whether it did STREAMOFF or died;
//   - the last opener (readers included) closes: CAPTURE goes.
// So a program that write()s without streaming leaves the node with neither, for good (until
// reloadModule()); one that streams leaves it taking output again.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/v4l2out/video_device_io.h"

namespace tamberlo::v4l2out::testing {

class FakeLoopbackDevice : public VideoDeviceIO {
 public:
  struct Node {
    std::string name;            // as sysfs tells it
    std::string card;            // as VIDIOC_QUERYCAP tells it
    std::string driver = "v4l2 loopback";
    uint32_t deviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING;
    // True: VIDEO_OUTPUT and VIDEO_CAPTURE in the answer follow the two states below, as above;
    // false: deviceCaps is the answer, always (a real camera, another driver).
    bool exclusiveCaps = true;
    bool readyForOutput = true;
    int readyForCapture = 0;     // streams (or unstreamed writes) that make it offer CAPTURE
    int streamOnError = 0;       // errno for VIDIOC_STREAMON
    int openError = 0;           // errno for open, 0 to succeed
    int formatError = 0;         // errno for VIDIOC_S_FMT
    bool listed = true;          // false: gone from the node list (module unloaded)
    bool clientUsageEvents = true;  // false: a v4l2loopback older than 0.13
    int readers = 1;             // applications streaming from it (each has it open once)
    // Changes the driver's answer to VIDIOC_S_FMT, as a driver that adjusts the request would.
    std::function<void(v4l2_pix_format&)> adjustFormat;
  };
  struct Write {
    std::string path;
    std::vector<uint8_t> bytes;  // empty unless images are kept
  };

  void addNode(const std::string& path, Node node);
  void updateNode(const std::string& path, const std::function<void(Node&)>& change);
  // Every write fails with this errno while it is not 0.
  void setWriteError(int error);
  // While blocked, writes wait until unblocked.
  void setWritesBlocked(bool blocked);
  // Every write takes at least this long, as on a loaded machine.
  void setWriteDuration(std::chrono::milliseconds duration);
  // Applications start or stop reading: an event to every subscriber, or opens and closes.
  void setReaders(const std::string& path, int readers);
  // The module is loaded afresh: the node's caps and streams as on a fresh node.
  void reloadModule(const std::string& path);
  // The caps VIDIOC_QUERYCAP gives for the node now.
  uint32_t capsOf(const std::string& path) const;
  // False: written images are copied (as the driver does) but not kept, for long runs.
  void setKeepImages(bool keep);
  // What the writer did to the nodes, in order: "open", "STREAMON", "write", "STREAMOFF",
  // "close", each with the node's path ("write /dev/video7"); the other ioctls are left out.
  std::vector<std::string> events() const;
  // VIDIOC_SUBSCRIBE_EVENT requests accepted so far.
  std::vector<v4l2_event_subscription> subscriptions() const;

  std::vector<std::string> openedPaths() const;
  std::vector<v4l2_format> formatsSet() const;
  std::vector<v4l2_streamparm> parametersSet() const;
  std::vector<Write> writes() const;
  size_t writeCount() const;
  int openDescriptors() const;
  // Node listings and opens so far: how often the writer has looked for its device.
  size_t lookups() const;

  std::vector<VideoNode> listNodes() override;
  Result<int> openDevice(const std::string& path) override;
  void closeDevice(int fd) override;
  Result<void> control(int fd, unsigned long request, void* argument) override;
  Result<size_t> writeBytes(int fd, const void* data, size_t size) override;
  Result<int> waitForEvent(int fd, int wakeFd, int timeoutMs) override;
  Result<int> countOpeners(const std::string& path) override;
  Result<int> watchOpenings(const std::string& path) override;
  bool readOpenings(int watch) override;
  void closeWatch(int watch) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable unblocked_;
  struct Descriptor {
    std::string path;
    bool writer = false;             // did STREAMON
    int signal = -1;                 // an eventfd, readable while events wait
    bool subscribed = false;
    std::vector<uint32_t> events;    // client-usage counts not yet dequeued
  };
  void queueEvent(Descriptor& descriptor, uint32_t readers);
  void note(const std::string& what, const std::string& path);
  void releaseIfUnused(const std::string& path);
  bool keepImages_ = true;
  std::vector<uint8_t> scratch_;
  std::vector<std::string> events_;
  std::map<std::string, Node> nodes_;
  std::map<int, Descriptor> descriptors_;
  std::map<int, std::pair<std::string, bool>> watches_;  // watch → node, and whether it changed
  int nextWatch_ = 500;
  std::vector<v4l2_event_subscription> subscriptions_;
  int nextDescriptor_ = 100;
  size_t lookups_ = 0;
  int writeError_ = 0;
  bool writesBlocked_ = false;
  std::chrono::milliseconds writeDuration_{0};
  std::vector<std::string> opened_;
  std::vector<v4l2_format> formats_;
  std::vector<v4l2_streamparm> parameters_;
  std::vector<Write> writes_;
};

}  // namespace tamberlo::v4l2out::testing
