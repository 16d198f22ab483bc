// The composition root: creates the loop recorder and the live camera (both reading cameras
// through one SharedCaptureBackend, so a camera is opened once for both), the library, the camera
// feeder and the stage, wires the stage's frames into the feeder, puts Up Next on air when nothing was restored on air,
// and runs the launch automations ("recordLoop", "grabStill").
//
// Main thread only. Owns everything it creates; released with the window content that made it.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace tamberlo::stage {
class Stage;
}  // namespace tamberlo::stage

namespace tamberlo::library {
class CardLibrary;
class LibraryLock;
}
namespace tamberlo::camera {
class CameraFeeder;
}
namespace tamberlo::recording {
class LiveCamera;
class LoopRecorder;
class SharedCaptureBackend;
}

namespace tamberlo::model {

class Commands;

class AppModel : public QObject {
  Q_OBJECT

 public:
  // The ending of a new loop movie's name (it goes in the library's Loops folder).
  static constexpr const char* kMovieExtension = ".mov";

  // The exit status of a start that found its library folder owned by another process
  // (EX_TEMPFAIL: the same start succeeds once the other process has ended).
  static constexpr int kLibraryInUseExitStatus = 75;

  // For the program entry, before anything reads or writes the library: makes this process the
  // owner of the library folder for as long as the returned lock lives (keep it until the model
  // is gone). When another process owns the folder, says so on stderr and in the log and returns
  // null; the entry then exits with kLibraryInUseExitStatus, having changed nothing.
  static std::shared_ptr<library::LibraryLock> claimLibraryFolder();

  // For the program entry, once the application object exists: SIGTERM and SIGINT end the event
  // loop (exit(0): no window can refuse), so that the library stores its last changes as the
  // application returns from exec() and its objects go (a second signal ends the process at
  // once). Installs the handlers once per process.
  static void quitOnTerminationSignals();

  explicit AppModel(QObject* parent = nullptr);
  ~AppModel() override;

  library::CardLibrary& library() const { return *library_; }
  camera::CameraFeeder& feeder() const { return *feeder_; }
  stage::Stage& videoStage() const { return *videoStage_; }
  recording::LoopRecorder& loopRecorder() const { return *loopRecorder_; }
  // The live camera of the stage; it reads the same open camera as the recorder.
  recording::LiveCamera& liveCamera() const { return *liveCamera_; }
  recording::SharedCaptureBackend& cameras() const { return *cameras_; }
  // What buttons, menus, shortcuts and remote control run, with the rules for when they can.
  Commands& commands() const { return *commands_; }

  // Records a loop of `seconds` from the remembered camera ("loopCameraID") into a new movie in
  // the library's Loops folder; a finished loop becomes Up Next and a saved card, then `followUp`
  // runs. A refused or failed recording changes nothing (the recorder's status says why).
  void recordLoopFromCamera(int seconds, std::function<void()> followUp = {});
  // Grabs one still from the remembered camera; a picture becomes Up Next and a saved card.
  void grabStillFromCamera();

 private:
  void runLaunchAutomations();

  std::unique_ptr<library::CardLibrary> library_;
  // Shared with the stage's output callback, which holds the feeder strongly.
  std::shared_ptr<camera::CameraFeeder> feeder_;
  std::shared_ptr<recording::SharedCaptureBackend> cameras_;
  std::unique_ptr<recording::LoopRecorder> loopRecorder_;
  std::unique_ptr<recording::LiveCamera> liveCamera_;
  std::unique_ptr<stage::Stage> videoStage_;
  std::unique_ptr<Commands> commands_;
};

}  // namespace tamberlo::model
