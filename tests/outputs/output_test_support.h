// Helpers shared by the output tests: frames of one colour, waiting with a time-out, log capture.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/media/frame.h"

namespace tamberlo::outputs::testing {

// A 1280 × 720 BGRA frame in shared memory, every pixel the given colour.
media::Frame solidFrame(uint8_t red, uint8_t green, uint8_t blue, int width = 1280, int height = 720);

// Polls `condition` until it holds or `timeout` passes; generous time-outs keep this steady
// while other builds load the machine.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Collects the log lines of one subsystem while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string subsystem);
  ~LogCapture();
  std::vector<log::Record> records() const;
  // Lines at `level` whose message contains `text`.
  int count(log::Level level, const std::string& text = "") const;

 private:
  std::string subsystem_;
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
  log::CaptureHook previous_;
};

}  // namespace tamberlo::outputs::testing
