// tamberlo-camera feed: writes a picture into the camera's input stream the way the application
// does, through the same sequence as the feeder (InputStreamWriter): push ten times a second, and
// stop the stream at the end.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/cmio/client/input_stream_writer.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/media/sample_buffer.h"
#include "shared/camera_identity.h"
#include "tools/tamberlo-camera/camera_commands.h"
#include "tools/tamberlo-camera/picture_file.h"

namespace tamberlo::tools {
namespace {

// Set by the signal handler and read by the loop in runFeed; the handler touches nothing else,
// since little else may be done inside one.
std::atomic<bool> interrupted{false};
void onInterrupt(int) { interrupted = true; }

// Null when the pool gives no frame, which frameToFeed turns into an error. The loop covers
// dataSize() bytes four at a time, so padding at the row ends, if there is any, gets the colour
// too and the row length need not be considered.
media::Frame frameFromColor(uint32_t rgb) {
  Result<media::Frame> created = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight);
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  // Blue comes first in memory and alpha is opaque: 0xFF8000 becomes the bytes 00 80 FF FF.
  const uint8_t pixel[4] = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<uint8_t>((rgb >> 16) & 0xFF), 255};
  const size_t words = frame->dataSize() / 4;
  for (size_t i = 0; i < words; ++i) std::memcpy(lock.data() + i * 4, pixel, 4);
  return frame;
}

// The picture to feed: the file's, or a frame of one colour.
Result<media::Frame> frameToFeed(const FeedOptions& options) {
  // A picture wins over a colour when both are given; with neither, value_or(0) makes the frame
  // black.
  if (options.imagePath) return frameFromPictureFile(*options.imagePath);
  media::Frame frame = frameFromColor(options.color.value_or(0));
  if (!frame) return plainError("cannot make a frame");
  return frame;
}

// Connects the way the feeder does; says on stderr why it cannot.
bool connectToCamera(cmio::InputStreamWriter& writer) {
  cmio::InputStreamWriter::Progress progress;
  const auto connected = writer.connect(camera::kDeviceID, &progress);
  if (connected) return true;
  using Step = cmio::InputStreamWriter::Step;
  const char* words = connected.error().message.c_str();
  switch (progress.failedStep) {
    case Step::FindDevice:
      std::fprintf(stderr, "tamberlo-camera: %s\n", cameraNotFoundMessage().c_str());
      break;
    case Step::FindInputStream:
      std::fprintf(stderr, "tamberlo-camera: the camera has no input stream (%zu stream(s) found)\n",
                   progress.search.streams.size());
      break;
    case Step::CopyQueue:
      std::fprintf(stderr, "tamberlo-camera: could not open the camera input (%s)\n", words);
      break;
    case Step::StartStream:
      std::fprintf(stderr, "tamberlo-camera: could not start the camera input (%s)\n", words);
      break;
  }
  return false;
}

}  // namespace

int runFeed(const FeedOptions& options) {
  const auto made = frameToFeed(options);
  if (!made) {
    std::fprintf(stderr, "tamberlo-camera: %s\n", made.error().message.c_str());
    return 1;
  }
  const media::Frame& frame = *made;
  cmio::InputStreamWriter writer;
  if (!connectToCamera(writer)) return 1;

  // Without these handlers Ctrl-C would end the process before the loop could leave and
  // disconnect() stop the stream.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  const auto description = media::makeFormatDescriptionForImageBuffer(frame);
  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::milliseconds(100);
  int64_t pushed = 0, dropped = 0;
  for (int64_t tick = 0; !interrupted; ++tick) {
    // Deadlines count from start, not from the last push, so delays don't add up; after a slow
    // push, deadlines already passed are caught up without sleeping.
    const auto deadline = start + tick * period;
    // Tested before sleeping: with 0.25 seconds, the ticks at 0, 100 and 200 ms push and the one
    // at 300 ms ends the loop, so three frames are tried; zero seconds pushes none.
    if (options.seconds && deadline - start >= std::chrono::duration<double>(*options.seconds)) break;
    std::this_thread::sleep_until(deadline);
    // One over ten is the same tenth of a second as period; change the two together.
    const auto pushedNow = writer.push(frame, *description, media::MediaTime::make(1, 10));
    if (pushedNow) {
      ++pushed;
    } else if (const auto& error = pushedNow.error();
               cmio::isStatus(error, cmio::ServiceStatus::NotRunning) ||
               cmio::isStatus(error, cmio::ServiceStatus::TakenOver)) {
      std::fprintf(stderr, "tamberlo-camera: the camera input is lost (%s)\n", error.message.c_str());
      return 1;
    } else {
      // Other failures cost only this tick's push; the next tick tries again with the same frame.
      ++dropped;
    }
  }
  writer.disconnect();
  std::printf("pushed %lld frames (%lld skipped)\n", static_cast<long long>(pushed), static_cast<long long>(dropped));
  return 0;
}

}  // namespace tamberlo::tools
