// Small pieces the camera benchmarks share: the host clock in milliseconds, percentiles and
// latency distributions, waits at a random phase of the camera's tick, failing loudly, and
// starting the real extension in a private folder.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/media/media_time.h"
#include "shared/camera_identity.h"

namespace tamberlo::bench {

inline double nowMs() { return media::hostTimeNow().seconds() * 1000.0; }

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// "median …, p90 …, p99 …, max … ms (n)": how latencies measured at random phases spread.
inline std::string distribution(const std::vector<double>& v) {
  char text[160];
  std::snprintf(text, sizeof text, "median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms (%zu)", percentile(v, 0.5),
                percentile(v, 0.9), percentile(v, 0.99), percentile(v, 1.0), v.size());
  return text;
}

// A benchmark that did not measure what it names says so and ends with a non-zero status, so
// `make bench` cannot print a figure of something that did not happen.
[[noreturn]] inline void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("FAIL ", stdout);
  std::vprintf(format, args);
  std::fputs("\n", stdout);
  va_end(args);
  std::fflush(stdout);
  std::_Exit(1);
}

// Runs the event loop for `ms` with a precise timer (QTest::qWait sleeps in 10 ms steps).
inline void spin(double ms) {
  QEventLoop loop;
  QTimer::singleShot(std::max(0, static_cast<int>(ms + 0.5)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop for at least `minimumMs` and then a random share of one 30 Hz tick, so that
// what follows lands at a phase of the camera's tick that is not the same every time.
inline void spinToRandomPhase(double minimumMs) {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_real_distribution<double> phase(0.0, 1000.0 / 30.0);
  spin(minimumMs + phase(generator));
}

// Starts the extension beside this program, serving `folder`, and waits until it publishes.
inline void startExtension(QProcess& extension, const QString& folder) {
  qputenv("TAMBERLO_CAMERA_SERVICE_DIR", folder.toUtf8());
  extension.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  extension.start(QCoreApplication::applicationDirPath() + "/tamberlo-camera-extension", {});
  extension.waitForStarted(5000);
  for (int i = 0; i < 100 && !cmio::findDeviceByUID(camera::kDeviceID); ++i) {
    QTest::qWait(50);
    cmio::resetApplicationConnection();
  }
}

}  // namespace tamberlo::bench
