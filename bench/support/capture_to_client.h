// One run of capture to client with a camera on air: a capture session of the model's first
// camera gives `probe` the time stamped on each picture, and a client of the extension in
// `cameraDir` gives it each picture's arrival, for six seconds.
#pragma once

#include <QString>
#include <QTest>

#include <optional>

#include "app/model/app_model.h"
#include "app/recording/loop_recorder.h"
#include "bench/support/pattern_latency.h"
#include "platform/capture/capture_sink.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/dispatch/dispatch_queue.h"
#include "shared/camera_identity.h"

namespace tamberlo::bench {

// False, having measured nothing, when the capture session or the camera client could not be
// opened; the caller says so in its own way.
inline bool probeCaptureToClient(model::AppModel& model, const QString& cameraDir, LatencyProbe& probe) {
  dispatch::DispatchQueue queue("bench.capture");
  auto own = model.cameras().openSession(
      model.loopRecorder().cameras().first(),
      capture::callbackSink([&probe](const media::SampleBufferRef& s) { probe.captureFrame(s); }), &queue);
  auto connected = cmio::StreamClient::connect(cameraDir.toStdString());
  auto device = cmio::findDeviceByUID(camera::kDeviceID);
  auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
  if (!own || !connected || !output) return false;
  auto client = std::move(*connected);
  static_cast<void>(client->start(*device, *output, [&probe](const cmio::StreamClient::Sample& s) {
    probe.arrive(s.sampleBuffer->imageBuffer);
  }));
  QTest::qWait(6000);
  static_cast<void>(client->stop());
  own->stopRunning();
  return true;
}

}  // namespace tamberlo::bench
