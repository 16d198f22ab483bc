// A camera client for benchmarks that notes the host time of every picture whose centre pixel
// differs from the one before: enough to time a Cut, count a Fade's distinct pictures, or wait for
// a colour to arrive.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>

#include <memory>
#include <mutex>
#include <vector>

#include "bench/support/camera_bench_support.h"
#include "platform/cmio/client/stream_client.h"

namespace tamberlo::bench {

inline uint32_t pixelWord(const media::Frame& f, int x, int y) {
  media::PixelBufferLock lock(f, media::kLockReadOnly);
  return lock.ok() ? *reinterpret_cast<const uint32_t*>(lock.data() + y * f->bytesPerRow() + x * 4) : 0;
}

inline uint32_t centreWord(const media::Frame& f) { return pixelWord(f, 640, 360); }

// Watches the centre pixel, or another one where the pictures measured change at every step (a
// test pattern's moving bar crossing the centre would hide the steps of a fade under it).
class ChangeWatcher {
 public:
  explicit ChangeWatcher(const QString& folder, int x = 640, int y = 360) {
    auto connected = cmio::StreamClient::connect(folder.toStdString());
    auto device = cmio::findDeviceByUID(camera::kDeviceID);
    auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
    if (!connected || !output) {
      std::fprintf(stderr, "no camera: %s\n", connected ? "no output stream" : connected.error().message.c_str());
      return;
    }
    client_ = std::move(*connected);
    static_cast<void>(client_->start(*device, *output, [this, x, y](const cmio::StreamClient::Sample& s) {
      const uint32_t word = pixelWord(s.sampleBuffer->imageBuffer, x, y);
      std::lock_guard lock(mutex_);
      if (word != last_) {
        last_ = word;
        changes_.push_back(nowMs());
        changedAt_ = changes_.back();
      }
    }));
  }
  ~ChangeWatcher() {
    if (client_) static_cast<void>(client_->stop());
  }
  bool ok() const { return client_ != nullptr; }
  uint32_t last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // Waits (running the event loop) until the centre shows `word`; the time it first arrived, or
  // -1 when it did not within the time-out.
  double waitFor(uint32_t word, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
      {
        std::lock_guard lock(mutex_);
        if (last_ == word) return changedAt_;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return -1;
  }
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
  double changedAt_ = 0;
  std::vector<double> changes_;
};

}  // namespace tamberlo::bench
