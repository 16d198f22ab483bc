#include "app/stage/stage.h"

#include <QFile>
#include <QFileInfo>

#include "app/library/card_library.h"
#include "app/stage/frame_renderer.h"
#include "app/stage/loop_player.h"
#include "shared/camera_identity.h"

namespace tamberlo::stage {

using library::CardContent;

Stage::Stage(library::CardLibrary& library, QString sessionKey, Output output, QSizeF pixelSize, QObject* parent)
    : QObject(parent),
      library_(library),
      sessionKey_(std::move(sessionKey)),
      pixelSize_(pixelSize),
      output_(std::move(output)) {
  fadeTimer_.setTimerType(Qt::PreciseTimer);
  fadeTimer_.setInterval(kFadeIntervalMs);
  // The timer is a member: once the stage is gone its ticks cannot reach it.
  connect(&fadeTimer_, &QTimer::timeout, this, &Stage::fadeStep);
  pendingTimer_.setSingleShot(true);
  pendingTimer_.setInterval(0);
  connect(&pendingTimer_, &QTimer::timeout, this, &Stage::runPending);
  const auto session = library_.session(sessionKey_);
  draft_ = session ? session->draft : CardContent{std::nullopt, QString::fromUtf8(kDefaultCaption), std::nullopt};
  if (session && session->live) {
    // A stored On Air that no longer renders is not restored; Up Next can still go on air.
    if (media::Frame frame = renderCard(*session->live)) {
      live_ = session->live;
      presentLive(frame, live_);
      startLoopPlayback();
    }
  }
  renderDraft();
}

Stage::~Stage() {
  stopFade();
  stopLoop();
}

QVariant Stage::draftVariant() const { return QVariant::fromValue(draft_); }

QVariant Stage::liveVariant() const { return live_ ? QVariant::fromValue(*live_) : QVariant(); }

media::Frame Stage::renderCard(const CardContent& content) {
  if (content.liveCamera) return cameraFrameFor(content);
  // Decoded to fit this stage's frames (the library's default unless the frame is larger).
  const QImage image = library_.imageNamed(content.imageFile, pixelSize_.toSize().expandedTo(
      QSize(camera::kFrameWidth, camera::kFrameHeight)));
  // Loop cards never show their caption: the movie is the picture.
  const QString caption = content.videoFile ? QString() : content.caption;
  return renderCardFrame(image, caption, pixelSize_.width(), pixelSize_.height());
}

void Stage::setDraft(const CardContent& content, When when) {
  if (when == When::Now && pendingTake_) runPending();
  const CardContent old = draft_;
  draft_ = content;
  emit draftChanged();
  if (old == draft_ && !draftDirty_) return;
  if (when == When::Coalesced) {
    draftDirty_ = true;
    // The picture waits for the next turn, the session does not: whoever asked for the change
    // (remote control) is answered once the library has tried to store it, so it must be handed
    // to the library now, not after the answer.
    library_.setSession(sessionKey_, draft_, live_);
    schedulePending();
    return;
  }
  renderDraft();
}

void Stage::renderDraft() {
  draftDirty_ = false;
  media::Frame frame = renderCard(draft_);
  if (!frame) return;
  draftFrame_ = frame;
  draftFrameContent_ = draft_;
  draftPreview_ = previewFor(draft_, frame);
  emit draftPreviewChanged();
  persistSession();
}

// The library stores it off this thread, soon: nothing here waits for the disk.
void Stage::persistSession() {
  library_.setSession(sessionKey_, draft_, live_);
  storeCameraSlots();
}

void Stage::schedulePending() {
  if (!pendingTimer_.isActive()) pendingTimer_.start();
}

void Stage::runPending() {
  pendingTimer_.stop();
  if (pendingTake_) {
    const bool fade = *pendingTake_;
    pendingTake_.reset();
    presentTake(fade);
  }
  if (draftDirty_) renderDraft();
}

void Stage::take(bool fade, When when) {
  if (when == When::Coalesced) {
    // Up Next may still wait for its picture; it will have one unless rendering fails.
    if (!draftFrame_ && !draftDirty_) return;
    const std::optional<CardContent> oldLive = live_;
    live_ = draft_;
    emit liveChanged();
    setLiveProblem({});
    if (oldLive) setDraft(*oldLive, When::Coalesced);
    persistSession();
    // A take that was not presented yet is replaced: only the latest On Air goes out.
    pendingTake_ = fade;
    schedulePending();
    return;
  }
  runPending();
  if (!draftFrame_) return;
  const media::Frame target = draftFrame_;
  stopFade();
  stopLoop();

  const std::optional<CardContent> oldLive = live_;
  live_ = draft_;
  emit liveChanged();
  setLiveProblem({});
  // A Cut's picture goes to the camera first: rendering the swapped Up Next and storing the
  // session can wait a few milliseconds, the people in the call should not.
  const bool fading = fade && liveFrame_ && prepareFade(target);
  if (!fading) {
    presentLive(target, live_);
    startLoopPlayback();
  }
  if (oldLive) setDraft(*oldLive);
  persistSession();
  if (fading) {
    // The fade's second starts now, after the swap's work, so its first blend is not late.
    fadeClock_.start();
    fadeTimer_.start();
  }
}

// Puts the current On Air on the output, as a coalesced take asked.
void Stage::presentTake(bool fade) {
  if (!live_) return;
  // Up Next's picture before the swap is usually the very picture wanted.
  const media::Frame target = draftFrame_ && draftFrameContent_ == *live_ ? draftFrame_ : renderCard(*live_);
  if (!target) return;
  stopFade();
  stopLoop();
  if (fade && liveFrame_ && prepareFade(target)) {
    fadeClock_.start();
    fadeTimer_.start();
    return;
  }
  presentLive(target, live_);
  startLoopPlayback();
}

bool Stage::prepareFade(const media::Frame& target) {
  std::optional<CardContent> fromCamera;
  if (presented_ && presented_->liveCamera) fromCamera = presented_;
  std::optional<CardContent> toCamera;
  if (live_ && live_->liveCamera) toCamera = live_;
  // A camera side is taken afresh at every tick; only a still side needs its picture now.
  QImage from = fromCamera ? QImage() : stillImageFromFrame(liveFrame_);
  QImage to = toCamera ? QImage() : stillImageFromFrame(target);
  if ((!fromCamera && from.isNull()) || (!toCamera && to.isNull())) return false;
  // A fade with the camera in it blends twice per camera picture: the camera's pictures and the
  // virtual camera's 30 Hz clock are not in step, and blends at their own 30 Hz would now and then
  // fall two between one of its pictures and none before the next, a visible stutter.
  fadeTimer_.setInterval(fromCamera || toCamera ? kCameraFadeIntervalMs : kFadeIntervalMs);
  fade_ = Fade{target, std::move(from), std::move(to), std::move(fromCamera), std::move(toCamera)};
  return true;
}

void Stage::fadeStep() {
  if (!fade_) return;
  const double x = fadeClock_.nsecsElapsed() / 1e9;
  if (x >= kFadeSeconds) {
    // The very frame rendered before the command, not a new rendering; the camera's latest.
    const media::Frame target = fade_->toCamera ? cameraFrameFor(*fade_->toCamera) : fade_->target;
    stopFade();
    presentLive(target, live_);
    startLoopPlayback();
    return;
  }
  const double t = (3.0 - 2.0 * x) * x * x;
  const QImage from = fade_->fromCamera ? previewImageFromFrame(cameraFrameFor(*fade_->fromCamera)) : fade_->from;
  const QImage to = fade_->toCamera ? previewImageFromFrame(cameraFrameFor(*fade_->toCamera)) : fade_->to;
  if (media::Frame blended = blendImages(from, to, camera::kFrameWidth, camera::kFrameHeight, t))
    presentLive(blended, std::nullopt);
}

// Frees the fade's pictures at once, even from inside its own tick.
void Stage::stopFade() {
  fadeTimer_.stop();
  fade_.reset();
}

void Stage::setLiveProblem(const QString& problem) {
  if (problem == liveProblem_) return;
  liveProblem_ = problem;
  emit liveProblemChanged();
}

void Stage::stopLoop() {
  if (!loopPlayer_) return;
  loopPlayer_->stop();
  loopPlayer_.reset();
}

void Stage::presentLive(const media::Frame& frame, const std::optional<CardContent>& content) {
  liveFrame_ = frame;
  presented_ = content;
  if (output_) output_(frame);
  livePreview_ = content ? previewFor(*content, frame) : previewImageFromFrame(frame);
  emit livePreviewChanged();
}

void Stage::startLoopPlayback() {
  if (!output_) return;
  if (!live_ || !live_->videoFile) return;
  // A missing movie leaves the poster on air as a still.
  const std::optional<QString> movie = library_.loopFile(live_->videoFile);
  if (!movie) return;
  loopFrames_ = 0;
  QPointer<Stage> weak(this);
  loopPlayer_ = std::make_unique<LoopPlayer>(*movie, [weak](const media::Frame& frame) {
    if (weak) weak->receiveLoopFrame(frame);
  });
  // Its poster stays on air; the window says why nothing moves.
  connect(loopPlayer_.get(), &LoopPlayer::cannotPlay, this, [this](const QString& reason) {
    setLiveProblem(tr("Cannot play this loop: %1").arg(reason));
  });
}

void Stage::receiveLoopFrame(const media::Frame& frame) {
  liveFrame_ = frame;
  if (output_) output_(frame);
  if (loopFrames_ % kLoopPreviewEvery == 0) {
    livePreview_ = previewImageFromFrame(frame);
    emit livePreviewChanged();
  }
  ++loopFrames_;
}

void Stage::chooseImage(const QString& path, std::function<void(const QString& problem)> done) {
  const QSize bound = pixelSize_.toSize().expandedTo(QSize(camera::kFrameWidth, camera::kFrameHeight));
  QPointer<Stage> weak(this);
  library_.importImageInBackground(path, bound, [weak, done = std::move(done)](const library::CardLibrary::ImportResult& result) {
    if (!weak) return;
    Stage& stage = *weak;
    const QString problem = result.name ? QString() : result.problem;
    if (stage.importProblem_ != problem) {
      stage.importProblem_ = problem;
      emit stage.importProblemChanged();
    }
    if (result.name) {
      // The picture and the end of any loop in one change: one rendering, with the picture the
      // import already decoded.
      CardContent withImage = stage.draft_;
      withImage.imageFile = result.name;
      withImage.videoFile.reset();
      withImage.liveCamera = false;
      stage.setDraft(withImage);
    }
    if (done) done(problem);
  });
}

void Stage::addRecordedLoop(const QString& moviePath, const QImage& poster) {
  const std::optional<QString> name = library_.savePoster(poster);
  if (!name) {
    // No card can show the movie without its poster: it would only lie in Loops until pruned.
    QFile::remove(moviePath);
    return;
  }
  const CardContent content{name, QString(), QFileInfo(moviePath).fileName()};
  setDraft(content);
  library_.addCard(content);
}

void Stage::addGrabbedStill(const QImage& picture) {
  const std::optional<QString> name = library_.savePoster(picture);
  if (!name) return;
  const CardContent content{name, QString(), std::nullopt};
  setDraft(content);
  library_.addCard(content);
}

bool Stage::draftDiffersFromLive() const { return !live_ || !(draft_ == *live_); }

}  // namespace tamberlo::stage
