/*
 * Builds single-colour frames, polls for results of other threads, and records log lines through
 * the process's capture hook. The capture's list is locked because lines may arrive from a writer
 * thread while a test counts them.
 */
#include "tests/outputs/output_test_support.h"

#include <thread>

namespace tamberlo::outputs::testing {

media::Frame solidFrame(uint8_t red, uint8_t green, uint8_t blue, int width, int height) {
  // Failure to create or lock the buffer gives a null frame.
  Result<media::Frame> created = media::createPixelBuffer(width, height);
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  if (!lock.ok()) return nullptr;
  for (int row = 0; row < height; ++row) {
    // Steps by bytesPerRow(), since rows may be padded beyond width * 4 bytes.
    uint8_t* p = lock.data() + row * frame->bytesPerRow();
    for (int x = 0; x < width; ++x, p += 4) {
      p[0] = blue;
      p[1] = green;
      p[2] = red;
      p[3] = 0xFF;
    }
  }
  return frame;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Tested after the condition, which therefore runs at least once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

LogCapture::LogCapture(std::string subsystem) : subsystem_(std::move(subsystem)) {
  // The hook holds this object's address, so nested captures must end in reverse order.
  previous_ = log::setCaptureHook([this](const log::Record& record) {
    if (record.subsystem != subsystem_) return;
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  });
}

LogCapture::~LogCapture() { log::setCaptureHook(previous_); }

std::vector<log::Record> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

int LogCapture::count(log::Level level, const std::string& text) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& record : records_) {
    // An empty text matches every message.
    if (record.level == level && record.message.find(text) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace tamberlo::outputs::testing
