// What a person can tell Tamberlo to do, whichever way they ask: a button, a menu entry, a
// shortcut, remote control or the command line. Each command's rule for when it can run is
// written here once, with the words that say why it cannot; the window's actions (and through
// them its buttons and keys) and remote control all ask here and run the commands through here.
//
// Main thread only. The parts given to Commands must outlive it.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "app/stage/stage.h"

class QAction;

namespace tamberlo::library {
class CardLibrary;
}  // namespace tamberlo::library
namespace tamberlo::render {
struct CardContent;
}  // namespace tamberlo::render
namespace tamberlo::recording {
class LoopRecorder;
}
namespace tamberlo::camera {
class CameraFeeder;
}

namespace tamberlo::model {

// `loadCamera` is Ctrl+0 (the camera tile into Up Next); the saved cards' Ctrl+1…9 are
// loadCard(number), whose rule is whyNoCard. `cancelImport` stops the movie being converted.
enum class Command {
  chooseImage,
  clearMedia,
  saveUpNext,
  fade,
  cut,
  grabStill,
  recordLoop,
  connection,
  cameraInset,
  loadCamera,
  cancelImport,
};
inline constexpr Command kCommands[] = {Command::chooseImage, Command::clearMedia,  Command::saveUpNext,
                                        Command::fade,        Command::cut,         Command::grabStill,
                                        Command::recordLoop,  Command::connection,  Command::cameraInset,
                                        Command::loadCamera,  Command::cancelImport};

// Where the views find the window's action of each command, to bind their buttons to (the
// shell's CommandActions). The views hold no words, tooltips or rules of their own.
class CommandActionSource {
 public:
  virtual QAction* action(Command command) const = 0;
  // The inset's corners and sizes, in the order of kInsetCorners and kInsetSizes.
  virtual QList<QAction*> insetCorners() const = 0;
  virtual QList<QAction*> insetSizes() const = 0;

 protected:
  ~CommandActionSource() = default;
};

class Commands : public QObject {
  Q_OBJECT
 public:
  // What Clear leaves of Up Next: its caption alone.
  static render::CardContent withoutMedia(render::CardContent content);
  // How many saved cards have a key (Ctrl+1…9).
  static constexpr int kNumberedCards = 9;

  // `recordLoop` and `grabStill` start a capture from the remembered camera (the application
  // model's); the recorder says how it went.
  Commands(stage::Stage& stage, library::CardLibrary& library, recording::LoopRecorder& recorder, camera::CameraFeeder& feeder,
           std::function<void(int seconds)> recordLoop, std::function<void()> grabStill, QObject* parent = nullptr);

  // Empty when `command` can run now; otherwise why not, in a sentence for people.
  QString whyUnavailable(Command command) const;
  bool isAvailable(Command command) const { return whyUnavailable(command).isEmpty(); }

  // Each runs its command only when it is available, and says whether it did. A call that
  // arrives just after its command stopped being available (a second Cut in the same turn) is
  // dropped quietly. A capture is refused only while the recorder is busy: with no camera in its
  // list, the recorder looks again and says what it found.
  bool take(bool fade, stage::Stage::When when = stage::Stage::When::Now);
  // The saved card `number` (from 1, in the library's order) into Up Next.
  QString whyNoCard(int number) const;
  bool loadCard(int number);
  // The camera tile into Up Next; the camera already there keeps the caption typed over it.
  bool loadCamera();
  bool cancelImport();
  bool clearMedia();
  bool saveUpNext();
  bool recordLoop(int seconds);
  bool grabStill();
  // Up Next's camera in a corner: on or off, and where and how large. Turning it on is refused
  // as whyNoInset says; the corner and size may be chosen whenever (they wait for the switch).
  bool setInset(bool on, stage::Stage::When when = stage::Stage::When::Now);
  bool isInsetOn() const { return stage_.draftInset().on; }
  void setInsetCorner(render::InsetCorner corner, stage::Stage::When when = stage::Stage::When::Now);
  void setInsetSize(render::InsetSize size, stage::Stage::When when = stage::Stage::When::Now);
  // Connect when frames do not reach the camera, Disconnect when they do.
  bool toggleConnection();
  bool isConnected() const;
  // Up Next's media kind decides the words of Clear: "Clear Image" or "Clear Loop".
  bool upNextIsLoop() const;
  // Record Loop reads "Recording…" while a loop (not a still) is being made.
  bool loopIsRecording() const;
  // Where and how large the camera sits may be chosen (before switching it on too), never over
  // the camera itself.
  bool insetPlaceChoosable() const;

  stage::Stage& stage() const { return stage_; }
  recording::LoopRecorder& recorder() const { return recorder_; }

 signals:
  // The availability of some command, or the words that go with it, may have changed.
  void changed();

 private:
  QString whyNoTake() const;
  QString whyNoClear() const;
  QString whyNoSave() const;
  QString whyNoCapture() const;
  // Why "Me in the corner" cannot be switched on for Up Next (switching it off always can).
  QString whyNoInset() const;
  QString whyNoCancel() const;

  stage::Stage& stage_;
  library::CardLibrary& library_;
  recording::LoopRecorder& recorder_;
  camera::CameraFeeder& feeder_;
  std::function<void(int)> recordLoop_;
  std::function<void()> grabStill_;
};

}  // namespace tamberlo::model
