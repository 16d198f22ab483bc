// What a person can tell Tamberlo to do, whichever way they ask: a button, a menu entry, a
// shortcut or remote control. Each command's rule for when it can run is written here once, with
// the words that say why it cannot; the window's actions, its buttons and remote control all ask
// here, and the actions and remote control run the commands through here.
//
// The rules are also plain functions of the parts they read, so a view standing on its own (a
// capture row over a recorder, the cards over a stage and a library) shows the same rule.
//
// Main thread only. The parts given to Commands must outlive it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "app/stage/stage.h"

namespace tamberlo::library {
class CardLibrary;
struct CardContent;
}  // namespace tamberlo::library
namespace tamberlo::recording {
class LoopRecorder;
}
namespace tamberlo::camera {
class CameraFeeder;
}

namespace tamberlo::stage {

enum class Command { chooseImage, clearMedia, saveUpNext, fade, cut, grabStill, recordLoop, connection, cameraInset };

class Commands : public QObject {
  Q_OBJECT
 public:
  // Why a command cannot run, for tooltips, menus and remote control; empty when it can.
  static QString whyNoTake(const Stage& stage);
  static QString whyNoClear(const library::CardContent& draft);
  static QString whyNoSave(const Stage& stage, const library::CardLibrary& library);
  static QString whyNoCapture(const recording::LoopRecorder& recorder);
  // Why "Me in the corner" cannot be switched on for Up Next (switching it off always can).
  static QString whyNoInset(const Stage& stage, const recording::LoopRecorder& recorder);
  // What Clear leaves of Up Next: its caption alone.
  static library::CardContent withoutMedia(library::CardContent content);

  // `recordLoop` and `grabStill` start a capture from the remembered camera (the application
  // model's); the recorder says how it went.
  Commands(Stage& stage, library::CardLibrary& library, recording::LoopRecorder& recorder, camera::CameraFeeder& feeder,
           std::function<void(int seconds)> recordLoop, std::function<void()> grabStill, QObject* parent = nullptr);

  // Empty when `command` can run now; otherwise why not, in a sentence for people.
  QString whyUnavailable(Command command) const;
  bool isAvailable(Command command) const { return whyUnavailable(command).isEmpty(); }

  // Each runs its command only when it is available, and says whether it did. A call that
  // arrives just after its command stopped being available (a second Cut in the same turn) is
  // dropped quietly. A capture is refused only while the recorder is busy: with no camera in its
  // list, the recorder looks again and says what it found.
  bool take(bool fade, Stage::When when = Stage::When::Now);
  bool clearMedia();
  bool saveUpNext();
  bool recordLoop(int seconds);
  bool grabStill();
  // Up Next's camera in a corner: on or off, and where and how large. Turning it on is refused
  // as whyNoInset says; the corner and size may be chosen whenever (they wait for the switch).
  bool setInset(bool on, Stage::When when = Stage::When::Now);
  bool isInsetOn() const { return stage_.draftInset().on; }
  void setInsetCorner(InsetCorner corner, Stage::When when = Stage::When::Now);
  void setInsetSize(InsetSize size, Stage::When when = Stage::When::Now);
  // Connect when frames do not reach the camera, Disconnect when they do.
  bool toggleConnection();
  bool isConnected() const;
  // Up Next's media kind decides the words of Clear: "Clear Image" or "Clear Loop".
  bool upNextIsLoop() const;

  Stage& stage() const { return stage_; }
  recording::LoopRecorder& recorder() const { return recorder_; }

 signals:
  // The availability of some command, or the words that go with it, may have changed.
  void changed();

 private:
  Stage& stage_;
  library::CardLibrary& library_;
  recording::LoopRecorder& recorder_;
  camera::CameraFeeder& feeder_;
  std::function<void(int)> recordLoop_;
  std::function<void()> grabStill_;
};

}  // namespace tamberlo::stage
