// Helpers for tests that need movie files: written here with the movie writer and the synthetic
// camera's picture, or with the ffmpeg command-line tool, and read back with ffprobe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/frame.h"
#include "platform/media/media_time.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace tamberlo::testing {

// A pooled 1280 × 720 (or given size) frame showing test picture number n.
media::Frame patternFrame(int64_t n, int width = 1280, int height = 720);

// Writes `frames` test pictures (numbers 0, 1, …) at value i × frameValue in `timescale`,
// not in real time; the session ends one frame after the last. True when the writer completed.
bool writePatternMovie(const std::string& path, int frames, int32_t timescale, int64_t frameValue);

// ffmpeg's test source encoded as H.264 in a QuickTime movie.
bool writeFfmpegMovie(const std::string& path, int width, int height, double seconds);

// "key=value" lines of `ffprobe -of default=nw=1` for these entries of the file.
std::multimap<std::string, std::string> probe(const std::string& path, const std::string& entries);
// Presentation times of the video packets, in the stream's time base, in file order.
std::vector<int64_t> probePacketTimes(const std::string& path);

// Mean of each 40 × 40 block of a BGRA picture (32 × 18 blocks for 1280 × 720), per channel B, G, R.
std::vector<uint8_t> blockMeans(const uint8_t* pixels, size_t stride, int width, int height);
inline constexpr int kBlock = 40;

// The right edge of the bright bar in a test picture's lower half, or -1 when none shows.
int findBar(const media::Frame& frame);

}  // namespace tamberlo::testing
