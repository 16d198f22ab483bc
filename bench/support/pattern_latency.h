// What the benchmarks that watch the pattern camera share: which picture a frame is (by the
// position of the pattern's moving white bar), capture-to-client latency matched on that, and
// the CPU a process has used.
#pragma once

#include <unistd.h>

#include <QtGlobal>

#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/camera_bench_support.h"
#include "platform/media/frame.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::bench {

// A row the pattern's bar crosses and no caption band covers.
inline constexpr int kPatternBarRow = 600;

// Left edge of the pattern's white bar: which picture this is (the bar moves every picture and
// comes back after several seconds, far longer than any delay measured here); -1 when absent.
inline int patternBarX(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  if (!lock.ok()) return -1;
  const uint8_t* row = lock.data() + frame->bytesPerRow() * kPatternBarRow;
  for (int x = 0; x < frame->width(); ++x)
    if (row[x * 4] > 0xF0 && row[x * 4 + 1] > 0xF0 && row[x * 4 + 2] > 0xF0) return x;
  return -1;
}

// Capture times of the pattern's pictures by bar position, noted by a session of our own on the
// same shared camera, and the client's arrivals matched against them. captureFrame runs on the
// capture queue, arrive on the client's thread.
struct LatencyProbe {
  std::mutex mutex;
  std::deque<std::pair<int, double>> captured;  // bar, capture time (ms, host clock)
  std::vector<double> latencies;
  int lastArrivedBar = -2;

  void captureFrame(const media::SampleBufferRef& sample) {
    const int bar = patternBarX(sample->imageBuffer);
    const double at = sample->timing.presentationTimeStamp.seconds() * 1000.0;
    std::lock_guard lock(mutex);
    captured.emplace_back(bar, at);
    if (captured.size() > 60) captured.pop_front();
  }
  void arrive(const media::Frame& frame) {
    const double now = nowMs();
    const int bar = patternBarX(frame);
    std::lock_guard lock(mutex);
    // No bar: not the camera's picture. The same bar: the extension sent the latest again.
    if (bar < 0 || bar == lastArrivedBar) return;
    lastArrivedBar = bar;
    for (auto it = captured.rbegin(); it != captured.rend(); ++it) {
      if (it->first == bar) {
        latencies.push_back(now - it->second);
        return;
      }
    }
  }
};

// User and system CPU seconds of process `pid` so far, from /proc; 0 when it cannot be read.
inline double cpuSeconds(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace tamberlo::bench
