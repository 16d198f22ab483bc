/*
 * Decides whether commands may run and carries them out on the stage, library, recorder and feeder
 * it is given. The static rules answer with a sentence for people or an empty string;
 * whyUnavailable picks the rule for a command, and an empty answer means it may run. Take, Clear,
 * Save and switching the inset on ask that rule at the moment of the call, while the captures
 * check the recorder directly. No answer is cached: signals from the four parts are merged into
 * changed(), so listeners must ask again.
 */
#include "app/stage/commands.h"

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/recording/loop_recorder.h"

namespace tamberlo::stage {

QString Commands::whyNoTake(const Stage& stage) {
  return stage.draftDiffersFromLive() ? QString() : tr("Up Next is already on air.");
}

QString Commands::whyNoClear(const library::CardContent& draft) {
  // A loop card keeps its poster as its picture: one test covers both.
  return draft.imageFile ? QString() : tr("Up Next has no picture");
}

QString Commands::whyNoSave(const Stage& stage, const library::CardLibrary& library) {
  // Tested before the library is searched, so a live camera draft gets this reason whatever cards
  // exist.
  if (stage.draft().liveCamera) return tr("The camera has its own tile: it is no card");
  return library.containsContent(stage.draft()) ? tr("Up Next is already a saved card") : QString();
}

QString Commands::whyNoCapture(const recording::LoopRecorder& recorder) {
  // The missing camera wins over a busy recorder when both hold.
  if (recorder.cameras().isEmpty()) return tr("No camera found: plug in a webcam, or check that you may use it.");
  if (!recorder.state().isIdle()) return tr("The recorder is busy.");
  return {};
}

QString Commands::whyNoInset(const Stage& stage, const recording::LoopRecorder& recorder) {
  // An inset that is on passes before the camera tests, so it can still be switched off after the
  // webcam is unplugged.
  if (stage.draftInset().on) return {};
  if (recorder.cameras().isEmpty()) return tr("No camera found: plug in a webcam, or check that you may use it.");
  if (stage.draft().liveCamera) return tr("Up Next shows the camera already");
  return {};
}

Commands::Commands(Stage& stage, library::CardLibrary& library, recording::LoopRecorder& recorder,
                   camera::CameraFeeder& feeder, std::function<void(int)> recordLoop, std::function<void()> grabStill,
                   QObject* parent)
    : QObject(parent),
      stage_(stage),
      library_(library),
      recorder_(recorder),
      feeder_(feeder),
      recordLoop_(std::move(recordLoop)),
      grabStill_(std::move(grabStill)) {
  // Emitted without comparing old and new answers, so changed() may arrive when no rule's result
  // differs.
  const auto announce = [this] { emit changed(); };
  connect(&stage_, &Stage::draftChanged, this, announce);
  connect(&stage_, &Stage::liveChanged, this, announce);
  connect(&library_, &library::CardLibrary::cardsChanged, this, announce);
  connect(&recorder_, &recording::LoopRecorder::stateChanged, this, announce);
  connect(&recorder_, &recording::LoopRecorder::statusChanged, this, announce);
  connect(&recorder_, &recording::LoopRecorder::camerasChanged, this, announce);
  connect(&feeder_, &camera::CameraFeeder::statusChanged, this, announce);
}

QString Commands::whyUnavailable(Command command) const {
  switch (command) {
    case Command::chooseImage:
    case Command::connection: return {};
    case Command::clearMedia: return whyNoClear(stage_.draft());
    case Command::saveUpNext: return whyNoSave(stage_, library_);
    case Command::fade:
    case Command::cut: return whyNoTake(stage_);
    case Command::grabStill:
    case Command::recordLoop: return whyNoCapture(recorder_);
    case Command::cameraInset: return whyNoInset(stage_, recorder_);
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn
  // about a command left out above.
  return {};
}

bool Commands::take(bool fade, Stage::When when) {
  if (!isAvailable(fade ? Command::fade : Command::cut)) return false;
  stage_.take(fade, when);
  return true;
}

bool Commands::clearMedia() {
  if (!isAvailable(Command::clearMedia)) return false;
  stage_.setDraft(withoutMedia(stage_.draft()));
  return true;
}

library::CardContent Commands::withoutMedia(library::CardContent content) {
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
  // An unset callback counts as a refusal, because calling an empty std::function throws.
  if (!recorder_.state().isIdle() || !recordLoop_) return false;
  recordLoop_(seconds);
  return true;
}

bool Commands::grabStill() {
  // True means the callback was called, not that a picture was taken.
  if (!recorder_.state().isIdle() || !grabStill_) return false;
  grabStill_();
  return true;
}

bool Commands::setInset(bool on, Stage::When when) {
  Stage::Inset inset = stage_.draftInset();
  // Already as asked counts as success and leaves the stage untouched. Only off to on meets the
  // rule below; on to off goes straight to the stage.
  if (inset.on == on) return true;
  if (on && !isAvailable(Command::cameraInset)) return false;
  inset.on = on;
  stage_.setDraftInset(inset, when);
  return true;
}

void Commands::setInsetCorner(InsetCorner corner, Stage::When when) {
  // Edits a copy of the whole inset, so the switch and the size keep their values.
  Stage::Inset inset = stage_.draftInset();
  inset.shape.corner = corner;
  stage_.setDraftInset(inset, when);
}

void Commands::setInsetSize(InsetSize size, Stage::When when) {
  Stage::Inset inset = stage_.draftInset();
  inset.shape.size = size;
  stage_.setDraftInset(inset, when);
}

bool Commands::toggleConnection() {
  if (feeder_.isConnected())
    feeder_.disconnect();
  else
    feeder_.connect();
  // Nothing refuses this command, so true does not promise that the feeder connected.
  return true;
}

bool Commands::isConnected() const { return feeder_.isConnected(); }

bool Commands::upNextIsLoop() const { return stage_.draft().videoFile.has_value(); }

}  // namespace tamberlo::stage
