#include "app/stage/stage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "app/library/card_library.h"
#include "app/render/caption_layer.h"
#include "app/render/frame_renderer.h"
#include "app/recording/live_camera.h"
#include "app/stage/loop_player.h"
#include "app/library/movie_imports.h"
#include "shared/camera_identity.h"

namespace tamberlo::stage {

using render::CardContent;

Stage::Stage(library::CardLibrary& library, QString sessionKey, media::FrameSink* output, QSizeF pixelSize,
             QObject* parent)
    : QObject(parent),
      library_(library),
      sessionKey_(std::move(sessionKey)),
      pixelSize_(pixelSize),
      output_(output),
      movieImports_(std::make_unique<library::MovieImports>(library)) {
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
      liveBase_ = frame;
      presentLive(frame, live_);
      startLoopPlayback();
    }
  }
  renderDraft();
}

Stage::~Stage() {
  stopFade();
  stopLoop();
  // Conversions still running stop and leave nothing before the stage's state goes.
  movieImports_.reset();
}

QVariant Stage::draftVariant() const { return QVariant::fromValue(draft_); }

QVariant Stage::liveVariant() const { return live_ ? QVariant::fromValue(*live_) : QVariant(); }

media::Frame Stage::renderCard(const CardContent& content, const Inset* inset) {
  if (content.liveCamera) return cameraFrameFor(content);
  if (inset && inset->on && !content.imageFile && !content.videoFile) {
    const QRect rect = insetRectFor(content, inset->shape);
    const double scale = render::kCanvasWidth / pixelSize_.width();
    const render::KeepOut keepOut{(pixelSize_.height() - rect.y() - rect.height()) * scale, (pixelSize_.height() - rect.y()) * scale};
    return render::renderCardFrame(QImage(), content.caption, pixelSize_.width(), pixelSize_.height(), &keepOut);
  }
  // Decoded to fit this stage's frames (the library's default unless the frame is larger).
  const QImage image = library_.imageNamed(content.imageFile, pixelSize_.toSize().expandedTo(
      QSize(camera::kFrameWidth, camera::kFrameHeight)));
  // Loop cards never show their caption: the movie is the picture.
  const QString caption = content.videoFile ? QString() : content.caption;
  return render::renderCardFrame(image, caption, pixelSize_.width(), pixelSize_.height());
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
  const media::Frame base = renderCard(draft_, &draftInset_);
  if (!base) return;
  draftBase_ = base;
  draftFrame_ = withInset(base, draft_, draftInset_);
  draftFrameContent_ = draft_;
  draftCameraStale_ = false;
  draftPreview_ = insetShown(draft_, draftInset_) ? insetPreview(base, draft_, draftInset_, draftPreviewBase_)
                                                  : previewFor(draft_, draftFrame_);
  emit draftPreviewChanged();
  persistSession();
}

// The library stores it off this thread, soon: nothing here waits for the disk.
void Stage::persistSession() {
  library_.setSession(sessionKey_, draft_, live_);
  storeCameraSlots();
  storeInsets();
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
    const Inset oldLiveInset = liveInset_;
    live_ = draft_;
    liveInset_ = draftInset_;
    const bool insetMoves = oldLive && draftInset_ != oldLiveInset;
    if (oldLive) draftInset_ = oldLiveInset;
    emit liveChanged();
    setLiveProblem({});
    if (oldLive) setDraft(*oldLive, When::Coalesced);
    if (insetMoves && !draftDirty_) {
      draftDirty_ = true;
      emit draftChanged();
    }
    persistSession();
    // A take that was not presented yet is replaced: only the latest On Air goes out.
    pendingTake_ = fade;
    schedulePending();
    return;
  }
  runPending();
  if (!draftFrame_) return;
  // The inset with the camera's latest picture, not the one Up Next was last drawn with.
  const media::Frame targetBase = draftUnderInset();
  const media::Frame target = withInset(targetBase, draft_, draftInset_);
  stopFade();
  stopLoop();

  const std::optional<CardContent> oldLive = live_;
  const Inset oldLiveInset = liveInset_;
  live_ = draft_;
  liveInset_ = draftInset_;
  const bool insetMoves = oldLive && draftInset_ != oldLiveInset;
  if (oldLive) draftInset_ = oldLiveInset;
  emit liveChanged();
  setLiveProblem({});
  // A Cut's picture goes to the camera first: rendering the swapped Up Next and storing the
  // session can wait a few milliseconds, the people in the call should not.
  const bool fading = fade && liveFrame_ && prepareFade(target, targetBase);
  liveBase_ = targetBase;
  if (!fading) {
    presentLive(target, live_);
    startLoopPlayback();
  }
  if (oldLive) {
    const bool sameCard = draft_ == *oldLive;
    setDraft(*oldLive);
    // setDraft draws only a changed card: an inset that moved alone is drawn here.
    if (sameCard && insetMoves) {
      renderDraft();
      emit draftChanged();
    }
  }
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
  const bool drawn = draftFrame_ && draftFrameContent_ == *live_;
  const media::Frame base = drawn ? draftUnderInset() : renderCard(*live_, &liveInset_);
  if (!base) return;
  const media::Frame target = withInset(base, *live_, liveInset_);
  stopFade();
  stopLoop();
  const bool fading = fade && liveFrame_ && prepareFade(target, base);
  liveBase_ = base;
  if (fading) {
    fadeClock_.start();
    fadeTimer_.start();
    return;
  }
  presentLive(target, live_);
  startLoopPlayback();
}

bool Stage::prepareFade(const media::Frame& target, const media::Frame& targetBase) {
  std::optional<CardContent> fromCamera;
  if (presented_ && presented_->liveCamera) fromCamera = presented_;
  std::optional<CardContent> toCamera;
  if (live_ && live_->liveCamera) toCamera = live_;
  // A side with an inset is drawn afresh too, from the card under it (shown alone while the
  // camera has no picture).
  QRect fromRect;
  if (presented_ && presentedInset_ && presentedInset_->on && !presented_->liveCamera && liveBase_)
    fromRect = insetRectFor(*presented_, presentedInset_->shape);
  QRect toRect;
  if (live_ && liveInset_.on && !live_->liveCamera && targetBase) toRect = insetRectFor(*live_, liveInset_.shape);
  // A camera side is taken afresh at every tick; only a still side needs its picture now.
  QImage from = fromCamera || !fromRect.isEmpty() ? QImage() : render::stillImageFromFrame(liveFrame_);
  QImage to = toCamera || !toRect.isEmpty() ? QImage() : render::stillImageFromFrame(target);
  if ((!fromCamera && fromRect.isEmpty() && from.isNull()) || (!toCamera && toRect.isEmpty() && to.isNull()))
    return false;
  fade_ = Fade{target,   std::move(from), std::move(to), std::move(fromCamera), std::move(toCamera),
               liveBase_, fromRect,        targetBase,   toRect};
  return true;
}

void Stage::fadeStep() {
  if (!fade_) return;
  const double x = fadeClock_.nsecsElapsed() / 1e9;
  if (x >= kFadeSeconds) {
    // The very frame rendered before the command, not a new rendering; the camera's latest.
    const media::Frame target = fade_->toCamera        ? cameraFrameFor(*fade_->toCamera)
                                : fade_->toRect.isEmpty() ? fade_->target
                                : live_                   ? withInset(fade_->toBase, *live_, liveInset_)
                                                          : fade_->target;
    stopFade();
    presentLive(target, live_);
    startLoopPlayback();
    return;
  }
  const double t = (3.0 - 2.0 * x) * x * x;
  const QImage& picture = insetSource();
  const auto withPicture = [&](const media::Frame& base, const QRect& rect, render::InsetPainter& painter) {
    media::Frame composed = picture.isNull() ? nullptr : render::composeInset(base, picture, rect, painter);
    return render::previewImageFromFrame(composed ? composed : base);
  };
  const QImage from = fade_->fromCamera ? render::previewImageFromFrame(cameraFrameFor(*fade_->fromCamera))
                      : !fade_->fromRect.isEmpty() ? withPicture(fade_->fromBase, fade_->fromRect, fromInset_)
                                                   : fade_->from;
  const QImage to = fade_->toCamera ? render::previewImageFromFrame(cameraFrameFor(*fade_->toCamera))
                    : !fade_->toRect.isEmpty() ? withPicture(fade_->toBase, fade_->toRect, outputInset_)
                                               : fade_->to;
  if (media::Frame blended = render::blendImages(from, to, camera::kFrameWidth, camera::kFrameHeight, t))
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
  presentedInset_ = content ? std::optional<Inset>(liveInset_) : std::nullopt;
  if (output_) output_->frameReady(frame);
  if (content && insetShown(*content, liveInset_) && liveBase_)
    livePreview_ = insetPreview(liveBase_, *content, liveInset_, livePreviewBase_);
  else
    livePreview_ = content ? previewFor(*content, frame) : render::previewImageFromFrame(frame);
  emit livePreviewChanged();
}

void Stage::startLoopPlayback() {
  if (!output_) return;
  if (!live_ || !live_->videoFile) return;
  // A missing movie leaves the poster on air as a still.
  const std::optional<QString> movie = library_.loopFile(live_->videoFile);
  if (!movie) return;
  loopFrames_ = 0;
  loopPlayer_ = std::make_unique<LoopPlayer>(*movie);
  connect(loopPlayer_.get(), &LoopPlayer::frameReady, this, &Stage::receiveLoopFrame);
  // Its poster stays on air; the window says why nothing moves.
  connect(loopPlayer_.get(), &LoopPlayer::cannotPlay, this, [this](const QString& reason) {
    setLiveProblem(tr("Cannot play this loop: %1").arg(reason));
  });
}

void Stage::receiveLoopFrame(const media::Frame& frame) {
  liveBase_ = frame;
  const bool inset = live_ && insetShown(*live_, liveInset_);
  const media::Frame shown = inset ? withInset(frame, *live_, liveInset_) : frame;
  liveFrame_ = shown;
  if (output_) output_->frameReady(shown);
  if (loopFrames_ % kLoopPreviewEvery == 0) {
    // Each loop picture is a new card under the inset: reduced once, not kept.
    ScaledBase once;
    livePreview_ = inset ? insetPreview(frame, *live_, liveInset_, once) : render::previewImageFromFrame(shown);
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
    const ui::Message problem = result.name ? ui::Message() : result.problem;
    stage.setImportProblem(problem);
    if (result.name) {
      // The picture and the end of any loop in one change: one rendering, with the picture the
      // import already decoded.
      CardContent withImage = stage.draft_;
      withImage.imageFile = result.name;
      withImage.videoFile.reset();
      withImage.liveCamera = false;
      stage.setDraft(withImage);
    }
    if (done) done(problem.english());
  });
}

void Stage::setImportProblem(const ui::Message& problem) {
  if (importProblem_ == problem) return;
  importProblem_ = problem;
  emit importProblemChanged();
}

bool Stage::isPictureFileName(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  return !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix.toLatin1());
}

void Stage::importFile(const QString& path, bool asCard, bool upNext,
                       std::function<void(const QString& problem, bool movie)> done) {
  QPointer<Stage> weak(this);
  if (!isPictureFileName(path)) {
    if (done) movieImports_->check(path, [done](const QString& problem) { done(problem, true); });
    movieImports_->import(path, [weak, upNext](const library::MovieImports::Outcome& outcome) {
      if (!weak) return;
      Stage& stage = *weak;
      if (outcome.card) {
        stage.library_.addCard(*outcome.card);
        if (upNext) stage.setDraft(*outcome.card);
      }
      if (!outcome.cancelled) {
        stage.setImportProblem(outcome.card && outcome.hadSound
                                   ? ui::Message("tamberlo::library::MovieImports", library::MovieImports::kSoundLeftOut,
                                                 {ui::Message::plain(outcome.fileName)})
                                   : outcome.problem);
      }
    });
    return;
  }
  if (upNext && !asCard) {
    chooseImage(path, [done = std::move(done)](const QString& problem) {
      if (done) done(problem, false);
    });
    return;
  }
  const QSize bound = pixelSize_.toSize().expandedTo(QSize(camera::kFrameWidth, camera::kFrameHeight));
  library_.importImageInBackground(path, bound, [weak, upNext, done = std::move(done)](
                                                    const library::CardLibrary::ImportResult& result) {
    if (!weak) return;
    Stage& stage = *weak;
    stage.setImportProblem(result.name ? ui::Message() : result.problem);
    if (result.name) {
      CardContent content{result.name, QString(), std::nullopt};
      if (upNext) {
        // As a chosen picture: Up Next keeps its caption.
        content.caption = stage.draft_.caption;
        stage.setDraft(content);
      }
      stage.library_.addCard(content);
    }
    if (done) done(result.name ? QString() : result.problem.english(), false);
  });
}

void Stage::importFiles(const QStringList& paths) {
  for (const QString& path : paths) importFile(path, true, paths.size() == 1);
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

bool Stage::draftDiffersFromLive() const {
  if (!live_ || !(draft_ == *live_)) return true;
  // Over the camera itself no inset is drawn: there it makes no difference.
  const auto drawn = [](const CardContent& content, const Inset& inset) {
    return inset.on && !content.liveCamera ? std::optional<render::CameraInset>(inset.shape) : std::nullopt;
  };
  return drawn(draft_, draftInset_) != drawn(*live_, liveInset_);
}

}  // namespace tamberlo::stage
