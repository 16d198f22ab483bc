// A PipeWire camera reader that negotiates the way WebRTC's PipeWire capture in Chromium and
// Firefox does, so that a node these tests accept is one browsers accept too:
// - it offers ten raw formats (I420, NV12, YUY2, UYVY, BGRA, RGBA, ARGB, RGB, BGR, RGB16) and
//   MJPG, each a fixed value in its own EnumFormat, never a choice;
// - each prefers 1280 × 720 within 1 × 1 to 4096 × 4096, at any frame rate from 0 up;
// - once a format is fixed it asks for MemFd, DmaBuf or MemPtr buffers with a header and a crop
//   meta.
// A format outside the raw list (BGRx, say) is what a browser calls "Unsupported PipeWire pixel
// format": the reader then counts no frame and says why in error().
//
// Threads: the stream runs on the reader's own PipeWire thread loop. Every accessor is safe from
// any thread. The daemon is found from this process's environment, as any client finds it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace tamberlo::outputs::testing {

class BrowserLikeReader {
 public:
  struct Negotiated {
    bool fixed = false;
    bool raw = false;
    uint32_t videoFormat = 0;  // spa_video_format
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 0;
  };

  // `target` names the node (node.name or serial) that the session manager links the reader to.
  explicit BrowserLikeReader(std::string target);
  ~BrowserLikeReader();
  BrowserLikeReader(const BrowserLikeReader&) = delete;
  BrowserLikeReader& operator=(const BrowserLikeReader&) = delete;

  Result<void> start();
  void stop();

  bool streaming() const;
  Negotiated negotiated() const;
  // Why the reader refused or lost the stream; empty while all is well.
  std::string error() const;

  // Arrival times of every buffer that held a whole frame of the negotiated size.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const;
  size_t frameCount() const;
  // The bytes of the centre pixel of the last frame, in memory order.
  std::array<uint8_t, 4> centrePixel() const;
  // A copy of the next whole frame (stride removed); empty when none comes within `timeout`.
  std::vector<uint8_t> nextFrame(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Frames per second over the arrivals from `from` on, and the largest gap between two of them.
struct ArrivalFigures {
  size_t frames = 0;
  double framesPerSecond = 0;
  std::chrono::microseconds largestGap{0};
};
ArrivalFigures arrivalFigures(const std::vector<std::chrono::steady_clock::time_point>& arrivals,
                              std::chrono::steady_clock::time_point from);

}  // namespace tamberlo::outputs::testing
