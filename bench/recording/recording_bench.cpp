// Loops of 10 and 30 seconds from the synthetic pattern camera, in real time (about 50 s in all):
// how many frames reach the movie, how long each frame holds the recorder queue, and how long
// the file takes to finish after the last frame.
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/recording/loop_recorder.h"
#include "platform/capture/device_discovery.h"

using namespace tamberlo;

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1) + 0.5)];
}

bool recordLoop(const QString& folder, int seconds) {
  recording::LoopRecorder recorder;
  bool done = false;
  std::optional<recording::Recording> result;
  recorder.record(QString::fromUtf8(capture::kTestPatternID), seconds, folder + QString("/loop-%1.mov").arg(seconds),
                  [&](std::optional<recording::Recording> recording) {
                    result = std::move(recording);
                    done = true;
                  });
  if (!QTest::qWaitFor([&] { return done; }, (seconds + 30) * 1000) || !result) {
    std::printf("%d s loop failed: %s\n", seconds, recorder.status().toUtf8().constData());
    return false;
  }
  const recording::LoopStatistics& s = recorder.lastLoopStatistics();
  const int written = s.middleWritten + s.blendedWritten;
  const int cameraFrames = seconds * 30;
  std::printf("%d s loop\n", seconds);
  std::printf("  camera frames offered to the loop   %d (of about %d the camera makes)\n", s.framesOffered, cameraFrames);
  std::printf("  dropped by frame spacing            %d\n", s.framesSpaced);
  std::printf("  head / tail frames held             %d / %d\n", s.headFrames, s.tailFrames);
  std::printf("  middle frames written               %d of %d (%d dropped)\n", s.middleWritten, s.middleFrames,
              s.middleFrames - s.middleWritten);
  std::printf("  blended tail frames written         %d of %d\n", s.blendedWritten, s.tailFrames);
  std::printf("  frames written of frames offered    %d of %d\n", written, s.framesOffered);
  std::printf("  recorder-queue time per frame       median %.3f ms, p95 %.3f ms, max %.3f ms\n",
              percentile(s.frameSeconds, 0.5) * 1e3, percentile(s.frameSeconds, 0.95) * 1e3,
              percentile(s.frameSeconds, 1.0) * 1e3);
  std::printf("  end frame on the queue (seam)       %.1f ms\n", s.finishLoopSeconds * 1e3);
  std::printf("  last frame to finished file         %.1f ms\n", s.lastFrameToFileSeconds * 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  QGuiApplication app(argc, argv);
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  bool ok = true;
  for (int seconds : {10, 30}) ok = recordLoop(folder.path(), seconds) && ok;
  return ok ? 0 : 1;
}
