// What the import benchmarks share: an application that times the queued calls the main thread
// runs, a way to run the event loop without QTest::qWait's sleeps, and the measures taken of the
// pictures a camera client saw.
#pragma once

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/render/frame_renderer.h"
#include "bench/support/camera_bench_support.h"
#include "shared/camera_identity.h"

namespace tamberlo::bench {

// Times every queued call the main thread runs while `recording`.
class TimingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool recording = false;
  double longestQueuedCallMs = 0;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!recording || depth_ > 0 || event->type() != QEvent::MetaCall) return QApplication::notify(receiver, event);
    ++depth_;
    const double start = nowMs();
    const bool handled = QApplication::notify(receiver, event);
    longestQueuedCallMs = std::max(longestQueuedCallMs, nowMs() - start);
    --depth_;
    return handled;
  }

 private:
  int depth_ = 0;
};

inline media::Frame solidFrame(const QColor& colour) {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(colour);
  return render::renderCardFrame(image, QString(), camera::kFrameWidth, camera::kFrameHeight);
}

// Runs the event loop for `ms` without the sleeps of QTest::qWait, which would hold the pictures
// back themselves.
inline void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeoutMs) spin(2);
  return done();
}

inline double longestGap(const std::vector<double>& changes) {
  double gap = 0;
  for (size_t i = 1; i < changes.size(); ++i) gap = std::max(gap, changes[i] - changes[i - 1]);
  return gap;
}

}  // namespace tamberlo::bench
