#include "app/stage/app_model.h"

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/library/starter.h"
#include "app/stage/stage.h"

namespace tamberlo::stage {

AppModel::AppModel(QObject* parent) : QObject(parent) {
  // The order matters: the library is read before the stage restores its session, and the stage
  // exists before anything goes on air.
  library_ = std::make_unique<library::CardLibrary>(library::starterCards());
  feeder_ = std::make_shared<camera::CameraFeeder>();
  std::shared_ptr<camera::CameraFeeder> feeder = feeder_;
  videoStage_ = std::make_unique<Stage>(
      *library_, QString::fromUtf8(kVideoSessionKey), [feeder](const media::Frame& frame) { feeder->feed(frame); },
      QSizeF(kFrameWidth, kFrameHeight));
  if (!videoStage_->live()) videoStage_->take(false);
}

AppModel::~AppModel() {
  // The stage goes first: its timers and loop player must not outlive the library it reads.
  videoStage_.reset();
}

}  // namespace tamberlo::stage
