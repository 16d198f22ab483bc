// tamberlo-camera feed: writes a picture into the camera's input stream the way the application
// does: find the device by uid, its input stream by direction, take its buffer queue, start the
// stream, push ten times a second, and stop the stream at the end.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/cmio/cmio_client.h"
#include "platform/cmio/object_search.h"
#include "platform/cmio/rendezvous.h"
#include "platform/media/sample_buffer.h"
#include "shared/camera_identity.h"
#include "tools/tamberlo-camera/camera_commands.h"
#include "tools/tamberlo-camera/picture_file.h"

namespace tamberlo::tools {
namespace {

std::atomic<bool> interrupted{false};
void onInterrupt(int) { interrupted = true; }

media::Frame frameFromColor(uint32_t rgb) {
  media::Frame frame = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight);
  if (!frame) return nullptr;
  media::PixelBufferLock lock(frame, media::kLockNone);
  const uint8_t pixel[4] = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<uint8_t>((rgb >> 16) & 0xFF), 255};
  const size_t words = frame->dataSize() / 4;
  for (size_t i = 0; i < words; ++i) std::memcpy(lock.data() + i * 4, pixel, 4);
  return frame;
}

}  // namespace

int runFeed(const FeedOptions& options) {
  media::Frame frame;
  if (options.imagePath) {
    std::string error;
    frame = frameFromPictureFile(*options.imagePath, &error);
    if (!frame) {
      std::fprintf(stderr, "tamberlo-camera: %s\n", error.c_str());
      return 1;
    }
  } else {
    frame = frameFromColor(options.color.value_or(0));
  }
  if (!frame) {
    std::fprintf(stderr, "tamberlo-camera: cannot make a frame\n");
    return 1;
  }

  const auto device = cmio::findDeviceByUID(camera::kDeviceID);
  if (!device) {
    std::fprintf(stderr, "tamberlo-camera: %s\n", cameraNotFoundMessage().c_str());
    return 1;
  }
  const auto search = cmio::findInputStream(*device);
  if (!search.inputStream) {
    std::fprintf(stderr, "tamberlo-camera: the camera has no input stream (%zu stream(s) found)\n", search.streams.size());
    return 1;
  }
  cmio::SimpleQueueRef queue;
  cmio::OSStatus status = cmio::streamCopyBufferQueue(*search.inputStream, nullptr, &queue);
  if (status != cmio::kNoError || !queue) {
    std::fprintf(stderr, "tamberlo-camera: could not open the camera input (error %d)\n", status);
    return 1;
  }
  status = cmio::deviceStartStream(*device, *search.inputStream);
  if (status != cmio::kNoError) {
    std::fprintf(stderr, "tamberlo-camera: could not start the camera input (error %d)\n", status);
    return 1;
  }

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  const auto description = media::makeFormatDescriptionForImageBuffer(frame);
  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::milliseconds(100);
  int64_t pushed = 0, dropped = 0;
  for (int64_t tick = 0; !interrupted; ++tick) {
    const auto deadline = start + tick * period;
    if (options.seconds && deadline - start >= std::chrono::duration<double>(*options.seconds)) break;
    std::this_thread::sleep_until(deadline);
    if (queue->count() >= queue->capacity()) {
      ++dropped;
      continue;
    }
    const media::SampleTiming timing{media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()};
    const auto sample = media::makeReadySampleBuffer(frame, *description, timing);
    if (sample.status != 0) continue;
    const cmio::OSStatus enqueued = queue->enqueue(sample.buffer);
    if (enqueued == cmio::kNoError) {
      ++pushed;
    } else if (enqueued == cmio::kHardwareNotRunningError) {
      std::fprintf(stderr, "tamberlo-camera: the camera went away\n");
      return 1;
    } else {
      ++dropped;
    }
  }
  cmio::deviceStopStream(*device, *search.inputStream);
  std::printf("pushed %lld frames (%lld skipped)\n", static_cast<long long>(pushed), static_cast<long long>(dropped));
  return 0;
}

}  // namespace tamberlo::tools
