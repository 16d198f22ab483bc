// Reading recorded movies back with FFmpeg's own tools (ffprobe, ffmpeg), as any player would.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamberlo::recording::testing {

struct MovieInfo {
  QString formatName;  // ffprobe's demuxer names, "mov,mp4,..."
  QString majorBrand;  // "qt" for a QuickTime movie
  int videoStreams = 0;
  int otherStreams = 0;
  QString codec;
  int width = 0;
  int height = 0;
  double duration = 0;  // seconds
};

std::optional<MovieInfo> probeMovie(const QString& path);

// Presentation time of every video frame in display order, seconds.
std::vector<double> framePresentationTimes(const QString& path);

// Rows [y, y + rows) of every frame as 8-bit grey, 1280 bytes a row, in display order.
std::vector<std::vector<uint8_t>> decodeGreyRows(const QString& path, int y, int rows);

// Left edge of the bright bar of the test pattern in a 1280-pixel grey row, allowing for a bar cut
// off at either edge; absent when the row shows no bar.
std::optional<int> barLeftEdge(const uint8_t* row, int width);

}  // namespace tamberlo::recording::testing
