/*
 * Runs ffprobe and ffmpeg as child processes and turns their standard output into stream facts,
 * frame times and grey pixel rows. The readers share one blocking helper and keep no state between
 * calls. When a tool fails, probeMovie returns nullopt, while the other two readers return an
 * empty vector, which looks the same as a movie without frames. The bar finder runs no tool and
 * works on a single row, such as one from a decoded block.
 */
#include "movie_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <iostream>

#include "platform/capture/test_pattern.h"

namespace tamberlo::recording::testing {
namespace {

// Sets both the crop width given to ffmpeg and the size by which its output is cut into frames, so
// the two must agree.
constexpr int kRowWidth = 1280;
constexpr int kToolTimeoutMs = 60000;

std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // A tool that cannot start, runs past the time-out, crashes or exits non-zero ends up here. The
  // exit code only means something after a normal exit, so it is tested last.
  if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    std::cerr << program.toStdString() << " failed: " << process.readAllStandardError().toStdString() << '\n';
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

}  // namespace

std::optional<MovieInfo> probeMovie(const QString& path) {
  auto output = run("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
  if (!output) return std::nullopt;
  // Unparsable output gives an empty object, so the result is then a MovieInfo with zero counts,
  // not nullopt.
  const QJsonObject root = QJsonDocument::fromJson(*output).object();
  MovieInfo info;
  const QJsonObject format = root["format"].toObject();
  info.formatName = format["format_name"].toString();
  // The brand is a four-character code padded with spaces, so "qt  " becomes "qt".
  info.majorBrand = format["tags"].toObject()["major_brand"].toString().trimmed();
  info.duration = format["duration"].toString().toDouble();
  for (const QJsonValue& value : root["streams"].toArray()) {
    const QJsonObject stream = value.toObject();
    if (stream["codec_type"].toString() != "video") {
      ++info.otherStreams;
      continue;
    }
    ++info.videoStreams;
    // With several video streams the last one wins.
    info.codec = stream["codec_name"].toString();
    info.width = stream["width"].toInt();
    info.height = stream["height"].toInt();
  }
  return info;
}

std::vector<double> framePresentationTimes(const QString& path) {
  std::vector<double> times;
  auto output = run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of",
                                "csv=p=0", path});
  if (!output) return times;
  for (const QByteArray& line : output->split('\n')) {
    bool ok = false;
    // Key frames carry a trailing field of side data.
    const double t = line.split(',').front().trimmed().toDouble(&ok);
    // Skips the empty piece after the final newline and times that are not numbers.
    if (ok) times.push_back(t);
  }
  return times;
}

std::vector<std::vector<uint8_t>> decodeGreyRows(const QString& path, int y, int rows) {
  std::vector<std::vector<uint8_t>> frames;
  // Grey conversion comes before the crop so that an odd y is not rounded to the chroma grid.
  auto output = run("ffmpeg", {"-v", "error", "-i", path, "-vf", QString("format=gray,crop=%1:%2:0:%3").arg(kRowWidth).arg(rows).arg(y),
                               "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  if (!output) return frames;
  const qsizetype frameBytes = qsizetype(kRowWidth) * rows;
  // Leaves out an incomplete frame at the end.
  for (qsizetype offset = 0; offset + frameBytes <= output->size(); offset += frameBytes) {
    const auto* begin = reinterpret_cast<const uint8_t*>(output->constData() + offset);
    frames.emplace_back(begin, begin + frameBytes);
  }
  return frames;
}

std::optional<int> barLeftEdge(const uint8_t* row, int width) {
  constexpr int kBright = 160;
  int first = -1, last = -1;
  for (int x = 0; x < width; ++x) {
    if (row[x] < kBright) continue;
    if (first < 0) first = x;
    last = x;
  }
  if (first < 0) return std::nullopt;
  // A bar cut off at the left gives a negative edge: bright columns 0 to 9 return 10 minus the bar
  // width. Cut off at the right, its first bright column is still the true edge.
  if (first == 0 && last + 1 < capture::kTestPatternBarWidth) return last + 1 - capture::kTestPatternBarWidth;
  return first;
}

}  // namespace tamberlo::recording::testing
