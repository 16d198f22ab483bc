/*
 * Answers whether a command can run, and runs it, by asking the stage, the library, the recorder
 * and the feeder afresh each time; no answer is kept here. The helpers behind whyUnavailable
 * return either an empty string or the reason to show, and isAvailable is merely the test for
 * empty. Captures, the connection switch and the inset's corner and size do not go through that
 * test when they run. Signals of the parts are merged into `changed`, after which a listener has
 * to ask again.
 */
#include "app/model/commands.h"

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/recording/loop_recorder.h"
#include "app/library/movie_imports.h"

namespace tamberlo::model {

QString Commands::whyNoTake() const {
  return stage_.draftDiffersFromLive() ? QString() : tr("Up Next is already on air.");
}

QString Commands::whyNoClear() const {
  // A loop card keeps its poster as its picture: one test covers both.
  return stage_.draft().imageFile ? QString() : tr("Up Next has no picture");
}

QString Commands::whyNoSave() const {
  // Tested before the library, so the camera tile gets its own reason whatever cards are saved.
  if (stage_.draft().liveCamera) return tr("The camera has its own tile: it is no card");
  return library_.containsContent(stage_.draft()) ? tr("Up Next is already a saved card") : QString();
}

QString Commands::whyNoCapture() const {
  if (recorder_.cameras().isEmpty()) return tr("No camera found: plug in a webcam, or check that you may use it.");
  if (!recorder_.state().isIdle()) return tr("The recorder is busy.");
  return {};
}

QString Commands::whyNoInset() const {
  // An inset already on answers first: were the camera list tested before it, unplugging the
  // camera would leave a reason standing against switching the inset off.
  if (stage_.draftInset().on) return {};
  if (recorder_.cameras().isEmpty()) return tr("No camera found: plug in a webcam, or check that you may use it.");
  if (stage_.draft().liveCamera) return tr("Up Next shows the camera already");
  return {};
}

QString Commands::whyNoCancel() const {
  return stage_.movieImports().progress() ? QString() : tr("No movie is being converted");
}

QString Commands::whyNoCard(int number) const {
  const qsizetype cards = library_.cards().size();
  // With three cards, 1 to 3 pass, while 0 and 4 get the second reason; an empty library gives the
  // first reason for every number.
  if (number >= 1 && number <= cards) return {};
  return cards == 0 ? tr("There are no saved cards") : tr("No saved card has this number");
}

Commands::Commands(stage::Stage& stage, library::CardLibrary& library, recording::LoopRecorder& recorder,
                   camera::CameraFeeder& feeder, std::function<void(int)> recordLoop, std::function<void()> grabStill,
                   QObject* parent)
    : QObject(parent),
      stage_(stage),
      library_(library),
      recorder_(recorder),
      feeder_(feeder),
      recordLoop_(std::move(recordLoop)),
      grabStill_(std::move(grabStill)) {
  const auto announce = [this] { emit changed(); };
  connect(&stage_, &stage::Stage::draftChanged, this, announce);
  connect(&stage_, &stage::Stage::liveChanged, this, announce);
  connect(&library_, &library::CardLibrary::cardsChanged, this, announce);
  connect(&recorder_, &recording::LoopRecorder::stateChanged, this, announce);
  connect(&recorder_, &recording::LoopRecorder::statusChanged, this, announce);
  connect(&recorder_, &recording::LoopRecorder::camerasChanged, this, announce);
  connect(&feeder_, &camera::CameraFeeder::statusChanged, this, announce);
  connect(&stage_.movieImports(), &library::MovieImports::progressLineChanged, this, announce);
}

QString Commands::whyUnavailable(Command command) const {
  switch (command) {
    case Command::chooseImage:
    case Command::connection:
    case Command::loadCamera: return {};
    case Command::clearMedia: return whyNoClear();
    case Command::saveUpNext: return whyNoSave();
    case Command::fade:
    case Command::cut: return whyNoTake();
    case Command::grabStill:
    case Command::recordLoop: return whyNoCapture();
    case Command::cameraInset: return whyNoInset();
    case Command::cancelImport: return whyNoCancel();
  }
  // Reached only by a value outside the enumerators. Since the switch has no default, a compiler
  // can warn when a new command is given no rule.
  return {};
}

bool Commands::take(bool fade, stage::Stage::When when) {
  if (!isAvailable(fade ? Command::fade : Command::cut)) return false;
  stage_.take(fade, when);
  return true;
}

bool Commands::loadCard(int number) {
  if (!whyNoCard(number).isEmpty()) return false;
  // whyNoCard has proved 1 <= number <= size, so the index is in range: card 1 is at 0.
  // kNumberedCards limits nothing here; card 12 loads if it exists.
  stage_.setDraft(library_.cards().at(number - 1).content);
  return true;
}

bool Commands::loadCamera() {
  if (!stage_.draft().liveCamera) stage_.setDraft(render::liveCameraContent());
  return true;
}

bool Commands::cancelImport() {
  if (!isAvailable(Command::cancelImport)) return false;
  // Being available is not yet success: the answer is that of cancelRunning.
  return stage_.movieImports().cancelRunning();
}

bool Commands::clearMedia() {
  if (!isAvailable(Command::clearMedia)) return false;
  stage_.setDraft(withoutMedia(stage_.draft()));
  return true;
}

render::CardContent Commands::withoutMedia(render::CardContent content) {
  // Both at once: Up Next never passes through a loop without its poster.
  content.imageFile.reset();
  content.videoFile.reset();
  return content;
}

bool Commands::saveUpNext() {
  if (!isAvailable(Command::saveUpNext)) return false;
  library_.addCard(stage_.draft());
  return true;
}

// Only a busy recorder refuses here: an empty camera list may just not have been read yet, and
// the recorder looks again for itself (and says "No camera found" where the person sees it).
bool Commands::recordLoop(int seconds) {
  // The callback is tested too, because calling an empty std::function throws. True means that the
  // request was passed on, not that a loop was made; `seconds` goes through unchecked.
  if (!recorder_.state().isIdle() || !recordLoop_) return false;
  recordLoop_(seconds);
  return true;
}

bool Commands::grabStill() {
  if (!recorder_.state().isIdle() || !grabStill_) return false;
  grabStill_();
  return true;
}

bool Commands::setInset(bool on, stage::Stage::When when) {
  stage::Stage::Inset inset = stage_.draftInset();
  // Already as asked counts as done, even where switching on would now be refused; the stage is
  // not called and `when` has no effect.
  if (inset.on == on) return true;
  if (on && !isAvailable(Command::cameraInset)) return false;
  inset.on = on;
  stage_.setDraftInset(inset, when);
  return true;
}

void Commands::setInsetCorner(render::InsetCorner corner, stage::Stage::When when) {
  // Changes one field of the current inset and hands the whole back, so the switch and the size
  // stay as they were.
  stage::Stage::Inset inset = stage_.draftInset();
  inset.shape.corner = corner;
  stage_.setDraftInset(inset, when);
}

void Commands::setInsetSize(render::InsetSize size, stage::Stage::When when) {
  stage::Stage::Inset inset = stage_.draftInset();
  inset.shape.size = size;
  stage_.setDraftInset(inset, when);
}

// True says only that the switch was asked for; whether frames then flow is for isConnected to
// tell.
bool Commands::toggleConnection() {
  if (feeder_.isConnected())
    feeder_.disconnect();
  else
    feeder_.connect();
  return true;
}

bool Commands::isConnected() const { return feeder_.isConnected(); }

bool Commands::upNextIsLoop() const { return stage_.draft().videoFile.has_value(); }

bool Commands::loopIsRecording() const { return recorder_.isRecordingLoop(); }

// The second test is not redundant: with the inset on, whyNoInset returns empty before it looks at
// liveCamera.
bool Commands::insetPlaceChoosable() const { return whyNoInset().isEmpty() && !stage_.draft().liveCamera; }

}  // namespace tamberlo::model
