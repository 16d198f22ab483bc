// The composition root: creates the library, the camera feeder and the stage, wires the stage's
// frames into the feeder, and puts Up Next on air when nothing was restored on air.
//
// Main thread only. Owns everything it creates; released with the window content that made it.
#pragma once

#include <QObject>
#include <memory>

namespace tamberlo::library {
class CardLibrary;
}
namespace tamberlo::camera {
class CameraFeeder;
}

namespace tamberlo::stage {

class Stage;

class AppModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kVideoSessionKey = "video";
  static constexpr int kFrameWidth = 1280;
  static constexpr int kFrameHeight = 720;

  explicit AppModel(QObject* parent = nullptr);
  ~AppModel() override;

  library::CardLibrary& library() const { return *library_; }
  camera::CameraFeeder& feeder() const { return *feeder_; }
  Stage& videoStage() const { return *videoStage_; }

 private:
  std::unique_ptr<library::CardLibrary> library_;
  // Shared with the stage's output callback, which holds the feeder strongly.
  std::shared_ptr<camera::CameraFeeder> feeder_;
  std::unique_ptr<Stage> videoStage_;
};

}  // namespace tamberlo::stage
