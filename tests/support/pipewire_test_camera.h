// A camera made in the test: a PipeWire video source node (media.class Video/Source, media.role
// Camera), as a program or WirePlumber's V4L2 monitor would publish one, sending a moving
// picture at 1280 × 720 (or another size) and 30 frames a second in YUY2 or MJPG (or grey in RGB) while someone
// reads it.
//
// The picture: mid grey with a white upright bar 32 pixels wide that moves 8 pixels to the right
// each frame. Every buffer carries a header whose pts is the host time (CLOCK_MONOTONIC) at which
// it was filled.
//
// Threads: the node runs on the camera's own PipeWire thread loop; every call is safe from any
// thread. The daemon is found from this process's environment (a PipeWireSession).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace tamberlo::testing {

class PipeWireTestCamera {
 public:
  // RGB is a format Tamberlo does not read (cameras seldom send it).
  enum class Format { YUY2, MJPG, RGB };

  // `properties` are added to the node's (node.name and node.description come from the
  // arguments): "api.v4l2.path" makes it look like a V4L2 monitor's node, say.
  PipeWireTestCamera(std::string nodeName, std::string description, Format format,
                     std::map<std::string, std::string> properties = {});
  ~PipeWireTestCamera();
  PipeWireTestCamera(const PipeWireTestCamera&) = delete;
  PipeWireTestCamera& operator=(const PipeWireTestCamera&) = delete;

  // Before start(): a busy coloured background instead of the grey (the bar stays), so MJPEG
  // pictures are as large as a webcam's.
  void setTextured(bool textured);
  // Before start(): the size it offers first (even numbers; default 1280 × 720) and, in YUY2,
  // others it offers as well; it sends the one its reader chooses.
  void setSize(int width, int height, std::vector<std::pair<int, int>> otherSizes = {});
  // The mean size of the MJPEG pictures, once started in MJPG.
  size_t averageJpegBytes() const;

  // Publishes the node and waits until PipeWire has it.
  Result<void> start();
  // Takes the node away, as an unplugged camera's goes.
  void stop();

  uint32_t nodeId() const;
  bool streaming() const;
  uint64_t framesSent() const;

  // The x of the bar's left edge in frame n (modulo the width less the bar's).
  static int barLeft(uint64_t frame);
  static constexpr int kBarWidth = 32;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamberlo::testing
