// The still job: the same countdown and session as a loop, then the first camera frame that
// arrives becomes the picture.
#include "app/recording/loop_recorder.h"

#include "app/app_log.h"
#include "app/render/frame_renderer.h"

namespace tamberlo::recording {
namespace {

// How long the still waits for a frame once the countdown is over.
constexpr auto kStillArrivalTimeout = std::chrono::milliseconds(2000);

}  // namespace

void LoopRecorder::grabStill(const QString& cameraID, StillCompletion completion) {
  if (!state_.isIdle()) return;
  const capture::CaptureDeviceRef device = chooseCamera(cameraID);
  if (!device) return;
  if (refusedForStorage({stillFolder_}, RecorderStatus::Kind::cannotStoreStill)) return;
  stillCompletion_ = std::move(completion);
  loopJob_ = false;
  const QString name = QString::fromStdString(device->localizedName());
  setStatus(RecorderStatus::Kind::stillFrom, name);
  setState(State::stillIn(kCountdownSeconds));
  queue_->async([this, device, name] {
    if (!openSession(device)) {
      finishStill(std::nullopt, {RecorderStatus::Kind::couldNotOpen, name});
      return;
    }
    onMainThread([this] {
      runCountdown(&State::stillIn, [this] {
        setState(State::finishing());
        queue_->async([this] {
          wantsStill_ = true;
          queue_->asyncAfter(kStillArrivalTimeout, [this] { checkStillArrived(); });
        });
      });
    });
  });
}

// Recorder queue: the frame entry found `wantsStill` set.
void LoopRecorder::takeStill(const media::Frame& buffer) {
  wantsStill_ = false;
  QImage image = render::stillImageFromFrame(buffer);
  if (image.isNull()) {
    finishStill(std::nullopt, {RecorderStatus::Kind::couldNotReadFrame, {}});
    return;
  }
  finishStill(std::move(image), {});
}

// Recorder queue: whichever comes first, a frame or this check, decides; the other finds
// `wantsStill` clear.
void LoopRecorder::checkStillArrived() {
  if (!wantsStill_) return;
  finishStill(std::nullopt, {RecorderStatus::Kind::cameraStopped, {}});
}

void LoopRecorder::finishStill(std::optional<QImage> image, const RecorderStatus& status) {
  wantsStill_ = false;
  stopSession();
  if (!image) app::appLogger("loop").error("still failed: %s", status.english().toUtf8().constData());
  onMainThread([this, image = std::move(image), status] {
    invalidateCountdown();
    setState(State::idle());
    setStatus(status);
    StillCompletion completion = std::move(stillCompletion_);
    stillCompletion_ = nullptr;
    if (completion) completion(image);
  });
}

}  // namespace tamberlo::recording
