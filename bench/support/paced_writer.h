// An application-style writer for the camera benchmarks: a new picture from the pool every 1/30 s,
// on its own thread, each a different solid colour so a client can tell the pictures apart.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/cmio/client/input_stream_writer.h"
#include "platform/media/frame.h"
#include "platform/media/sample_buffer.h"
#include "shared/camera_identity.h"

namespace tamberlo::bench {

struct PacedWriter {
  std::atomic<bool> running{true};
  std::atomic<int64_t> sent{0}, refused{0};
  std::atomic<bool> connected{false};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      using namespace std::chrono_literals;
      cmio::InputStreamWriter writer;
      if (!writer.connect(camera::kDeviceID)) return;
      connected = true;
      const auto description = media::makeVideoFormatDescription(camera::kPixelFormatBGRA, 1280, 720);
      const auto begin = std::chrono::steady_clock::now();
      for (int64_t i = 1; running; ++i) {
        std::this_thread::sleep_until(begin + i * 33333us);
        media::Frame frame = media::PixelBufferPool::shared().create(1280, 720).value();
        const uint32_t word = 0xFF000000u | static_cast<uint32_t>(i & 0xFFFFFF);
        {
          media::PixelBufferLock lock(frame, media::kLockNone);
          for (size_t at = 0; at < frame->dataSize(); at += 4) std::memcpy(lock.data() + at, &word, 4);
        }
        (writer.push(frame, *description, media::MediaTime::make(1, 10)) ? sent : refused)++;
      }
      writer.disconnect();
    });
  }
  void stop() {
    running = false;
    if (thread.joinable()) thread.join();
  }
  ~PacedWriter() { stop(); }
};

}  // namespace tamberlo::bench
