// Small pieces the camera benchmarks share: the host clock in milliseconds, percentiles, and
// starting the real extension in a private folder.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <vector>

#include "platform/cmio/cmio_client.h"
#include "platform/cmio/object_search.h"
#include "platform/media/media_time.h"
#include "shared/camera_identity.h"

namespace tamberlo::bench {

inline double nowMs() { return media::hostTimeNow().seconds() * 1000.0; }

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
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
