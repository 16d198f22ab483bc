// A camera client for benchmarks that notes the host time of every picture whose centre pixel
// differs from the one before: enough to time a Cut or count a Fade's distinct pictures.
#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

#include "bench/support/camera_bench_support.h"
#include "platform/cmio/stream_client.h"

namespace tamberlo::bench {

inline uint32_t centreWord(const media::Frame& f) {
  media::PixelBufferLock lock(f, media::kLockReadOnly);
  return lock.ok() ? *reinterpret_cast<const uint32_t*>(lock.data() + 360 * f->bytesPerRow() + 640 * 4) : 0;
}

class ChangeWatcher {
 public:
  explicit ChangeWatcher(const QString& folder) {
    if (auto connected = cmio::StreamClient::connect(folder.toStdString())) client_ = std::move(*connected);
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
    if (!client_ || !output) {
      client_.reset();
      return;
    }
    static_cast<void>(client_->start(*device, *output, [this](const cmio::StreamClient::Sample& s) {
      const uint32_t word = centreWord(s.sampleBuffer->imageBuffer);
      std::lock_guard lock(mutex_);
      if (word != last_) {
        last_ = word;
        changes_.push_back(nowMs());
      }
    }));
  }
  ~ChangeWatcher() {
    if (client_) static_cast<void>(client_->stop());
  }
  bool ok() const { return client_ != nullptr; }
  std::vector<double> changesSince(double start) {
    std::lock_guard lock(mutex_);
    std::vector<double> result;
    for (double t : changes_)
      if (t >= start) result.push_back(t);
    return result;
  }

 private:
  std::unique_ptr<cmio::StreamClient> client_;
  std::mutex mutex_;
  uint32_t last_ = 0;
  std::vector<double> changes_;
};

}  // namespace tamberlo::bench
