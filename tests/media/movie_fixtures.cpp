/*
 * Makes movie files for tests and reads them back for comparison. Files come either from drawn
 * test pictures sent through the movie writer or from an ffmpeg command. ffprobe output is parsed
 * into values and packet times, while raw pictures are reduced to block means or to the position
 * of a bar, so that lossy encoding does not upset a comparison. Failures come back as null, false,
 * an empty container or -1, and it is up to the calling test to check them.
 */
#include "tests/media/movie_fixtures.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "platform/capture/test_pattern.h"
#include "platform/media/movie_writer.h"
#include "platform/media/pixel_buffer_adaptor.h"

namespace tamberlo::testing {

media::Frame patternFrame(int64_t n, int width, int height) {
  Result<media::Frame> created = media::PixelBufferPool::shared().create(width, height);
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  if (!lock.ok()) return nullptr;
  capture::drawTestPattern(frame, lock.data(), n, 0);
  return frame;
}

// With 12 frames, timescale 30000 and frameValue 1001, the last picture is at 11011/30000 and the
// session ends at 12012/30000, which gives that picture a length too.
bool writePatternMovie(const std::string& path, int frames, int32_t timescale, int64_t frameValue) {
  auto created = media::MovieWriter::create(path, media::FileType::QuickTimeMovie);
  auto made = media::MovieWriterInput::create(media::MediaType::Video, {media::VideoCodec::H264, 1280, 720, 8000000});
  if (!created || !made || !(*created)->canAddInput(*made)) return false;
  const std::shared_ptr<media::MovieWriter> writer = *created;
  const std::shared_ptr<media::MovieWriterInput> input = *made;
  writer->addInput(input);
  media::PixelBufferAdaptor adaptor(input);
  if (!writer->startWriting()) return false;
  writer->startSessionAtSourceTime(media::MediaTime::make(0, timescale));
  for (int i = 0; i < frames; ++i) {
    // Each picture has its own 30 s limit. When it runs out the append is still tried, and its
    // answer decides whether the function goes on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!input->isReadyForMoreMediaData() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!adaptor.appendPixelBuffer(patternFrame(i), media::MediaTime::make(i * frameValue, timescale))) return false;
  }
  input->markAsFinished();
  writer->endSessionAtSourceTime(media::MediaTime::make(frames * frameValue, timescale));
  std::promise<bool> done;
  writer->finishWriting([&](Result<void> finished) { done.set_value(finished.ok()); });
  auto future = done.get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
  return future.get() && writer->status() == media::MovieWriterStatus::Completed;
}

bool writeFfmpegMovie(const std::string& path, int width, int height, double seconds) {
  std::ostringstream command;
  // The rate is fixed at 30, so 0.5 s asks for 15 pictures and 1.0 / 30 for a single one. Reading
  // from /dev/null keeps ffmpeg away from the test's own input.
  command << "ffmpeg -v error -y -f lavfi -i testsrc2=size=" << width << "x" << height << ":rate=30 -t " << seconds
          << " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mov " << shellQuote(path) << " </dev/null";
  return runCommand(command.str()).has_value();
}

// A multimap, because a key such as codec_type comes once per stream; counting it counts the
// streams.
std::multimap<std::string, std::string> probe(const std::string& path, const std::string& entries) {
  std::multimap<std::string, std::string> values;
  const auto out = runCommand("ffprobe -v error -show_entries " + shellQuote(entries) + " -of default=nw=1 " +
                              shellQuote(path));
  if (!out) return values;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first equals sign only, so a value may contain more of them. Lines without one
    // are skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

std::vector<int64_t> probePacketTimes(const std::string& path) {
  std::vector<int64_t> times;
  const auto out = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
                              shellQuote(path));
  if (!out) return times;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) times.push_back(std::stoll(line));
  }
  return times;
}

std::vector<uint8_t> blockMeans(const uint8_t* pixels, size_t stride, int width, int height) {
  // Whole blocks only: pixels beyond the last multiple of 40 on the right and at the bottom are
  // left out. 1280 × 720 gives 576 blocks and 1728 bytes.
  const int bw = width / kBlock, bh = height / kBlock;
  std::vector<uint8_t> means;
  means.reserve(bw * bh * 3);
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      uint64_t sum[3] = {};
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
        // Rows are found by stride, which may be larger than width × 4 when the buffer pads its
        // rows.
        const uint8_t* p = pixels + y * stride + bx * kBlock * 4;
        for (int x = 0; x < kBlock; ++x, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      for (uint64_t s : sum) means.push_back(static_cast<uint8_t>(s / (kBlock * kBlock)));
    }
  }
  return means;
}

int findBar(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  if (!lock.ok()) return -1;
  // Row 450 of 720.
  const uint8_t* row = lock.data() + static_cast<size_t>(frame->height() * 5 / 8) * frame->bytesPerRow();
  auto white = [&](int x) {
    const uint8_t* p = row + x * 4;
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  };
  // The right edge: the left one sticks at 0 while the bar slides in from the left border.
  int x = 0;
  while (x < frame->width() && !white(x)) ++x;
  if (x == frame->width()) return -1;
  while (x < frame->width() && white(x)) ++x;
  // One past the last bright pixel: a bar over columns 100 to 139 gives 140, and one touching the
  // right border gives the width.
  return x;
}

}  // namespace tamberlo::testing
