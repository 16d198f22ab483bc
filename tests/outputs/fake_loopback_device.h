// A stand-in for the kernel behind the loopback writer's seam: video nodes that answer
// VIDIOC_QUERYCAP, VIDIOC_S_FMT and VIDIOC_S_PARM as v4l2loopback does, record every call, and
// can be told to fail or to block.
#pragma once

#include <linux/videodev2.h>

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
    int openError = 0;           // errno for open, 0 to succeed
    int formatError = 0;         // errno for VIDIOC_S_FMT
    bool listed = true;          // false: gone from the node list (module unloaded)
    // Changes the driver's answer to VIDIOC_S_FMT, as a driver that adjusts the request would.
    std::function<void(v4l2_pix_format&)> adjustFormat;
  };
  struct Write {
    std::string path;
    std::vector<uint8_t> bytes;
  };

  void addNode(const std::string& path, Node node);
  void updateNode(const std::string& path, const std::function<void(Node&)>& change);
  // Every write fails with this errno while it is not 0.
  void setWriteError(int error);
  // While blocked, writes wait until unblocked.
  void setWritesBlocked(bool blocked);

  std::vector<std::string> openedPaths() const;
  std::vector<v4l2_format> formatsSet() const;
  std::vector<v4l2_streamparm> parametersSet() const;
  std::vector<Write> writes() const;
  size_t writeCount() const;
  int openDescriptors() const;
  // Node listings and opens so far: how often the writer has looked for its device.
  size_t lookups() const;

  std::vector<VideoNode> listNodes() override;
  int openDevice(const std::string& path) override;
  void closeDevice(int fd) override;
  int control(int fd, unsigned long request, void* argument) override;
  ssize_t writeBytes(int fd, const void* data, size_t size) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable unblocked_;
  std::map<std::string, Node> nodes_;
  std::map<int, std::string> descriptors_;
  int nextDescriptor_ = 100;
  size_t lookups_ = 0;
  int writeError_ = 0;
  bool writesBlocked_ = false;
  std::vector<std::string> opened_;
  std::vector<v4l2_format> formats_;
  std::vector<v4l2_streamparm> parameters_;
  std::vector<Write> writes_;
};

}  // namespace tamberlo::v4l2out::testing
