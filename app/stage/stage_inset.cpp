// The stage's camera in a corner: drawing it over Up Next's and On Air's cards as camera pictures
// come, its mirrored previews, and each side's inset kept in the settings.
#include <QPainter>

#include <cmath>

#include "app/recording/live_camera.h"
#include "app/render/caption_layer.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"

namespace tamberlo::stage {

using render::CardContent;

namespace {

// The band under a picture card's caption reaches this far above the text (canvas units).
constexpr double kCaptionBandAbove = 40.0;

struct InsetKeys {
  const char* on;
  const char* corner;
  const char* size;
};
constexpr InsetKeys kUpNextKeys{settings::kInsetUpNext, settings::kInsetUpNextCorner, settings::kInsetUpNextSize};
constexpr InsetKeys kOnAirKeys{settings::kInsetOnAir, settings::kInsetOnAirCorner, settings::kInsetOnAirSize};

// A card of its caption alone, whose caption moves to make room for an inset.
bool isTextCard(const CardContent& content) { return !content.imageFile && !content.videoFile && !content.liveCamera; }

Stage::Inset readInset(const InsetKeys& keys) {
  Settings& settings = Settings::shared();
  Stage::Inset inset;
  inset.on = settings.boolean(QString::fromLatin1(keys.on));
  // A name this version does not know leaves the default.
  if (auto corner = render::insetCornerNamed(settings.string(QString::fromLatin1(keys.corner)))) inset.shape.corner = *corner;
  if (auto size = render::insetSizeNamed(settings.string(QString::fromLatin1(keys.size)))) inset.shape.size = *size;
  return inset;
}

void writeInset(const InsetKeys& keys, const Stage::Inset& inset) {
  Settings& settings = Settings::shared();
  settings.setValue(QString::fromLatin1(keys.on), inset.on);
  settings.setValue(QString::fromLatin1(keys.corner), render::insetCornerName(inset.shape.corner));
  settings.setValue(QString::fromLatin1(keys.size), render::insetSizeName(inset.shape.size));
}

}  // namespace

bool Stage::insetShown(const CardContent& content, const Inset& inset) const {
  return inset.on && !content.liveCamera && camera_ && camera_->frame();
}

QRect Stage::insetRectFor(const CardContent& content, const render::CameraInset& shape) const {
  const QSize size = pixelSize_.toSize();
  int clearBottom = 0;
  // Only a picture card has a band at the bottom; a text card centres its caption and a loop
  // shows none.
  const QString caption = render::boundedCaption(content.caption);
  if (content.imageFile && !content.videoFile && !caption.trimmed().isEmpty()) {
    const double text = render::captionLayoutHeight(caption, true);
    if (text > 0) clearBottom = static_cast<int>(std::ceil((text + kCaptionBandAbove) * size.width() / render::kCanvasWidth));
  }
  return render::insetRect(shape, size, clearBottom);
}

const QImage& Stage::insetSource() {
  const media::Frame& frame = camera_ ? camera_->frame() : media::Frame();
  if (frame != insetSourceFrame_) {
    insetSourceFrame_ = frame;
    insetSource_ = frame ? render::insetPicture(frame) : QImage();
  }
  return insetSource_;
}

media::Frame Stage::withInset(const media::Frame& base, const CardContent& content, const Inset& inset) {
  if (!base || !insetShown(content, inset)) return base;
  media::Frame composed = render::composeInset(base, insetSource(), insetRectFor(content, inset.shape), outputInset_);
  return composed ? composed : base;
}

QImage Stage::insetPreview(const media::Frame& base, const CardContent& content, const Inset& inset,
                           ScaledBase& cache) {
  if (cache.base != base || cache.preview.size() != cameraPreviewSize_) {
    const QImage full = render::previewImageFromFrame(base);
    cache.base = base;
    cache.preview = full.isNull() ? QImage()
                                  : full.scaled(cameraPreviewSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  QImage preview = cache.preview;  // drawing into it below copies it: the cache stays clean
  if (preview.isNull() || !insetShown(content, inset)) return preview;
  const QRect rect = insetRectFor(content, inset.shape);
  const double sx = preview.width() / pixelSize_.width();
  const double sy = preview.height() / pixelSize_.height();
  const QRect scaled(static_cast<int>(std::lround(rect.x() * sx)), static_cast<int>(std::lround(rect.y() * sy)),
                     static_cast<int>(std::lround(rect.width() * sx)), static_cast<int>(std::lround(rect.height() * sy)));
  // The person sees themselves as in a mirror; the card around them reads as it is.
  previewInset_.draw(preview, scaled, insetSource(), previewMirrored_);
  return preview;
}

void Stage::setDraftInset(const Inset& inset, When when) {
  if (when == When::Now && pendingTake_) runPending();
  if (inset == draftInset_) return;
  draftInset_ = inset;
  emit draftChanged();
  // A text card's caption makes room for the inset: such a card is drawn again.
  if (when == When::Coalesced || draftDirty_ || !draftBase_ || !(draftFrameContent_ == draft_) || isTextCard(draft_)) {
    if (when == When::Coalesced) {
      draftDirty_ = true;
      schedulePending();
    } else {
      renderDraft();
    }
    storeInsets();
    return;
  }
  // The card under the inset stays as it is drawn.
  draftFrame_ = withInset(draftBase_, draft_, draftInset_);
  draftPreview_ = insetShown(draft_, draftInset_) ? insetPreview(draftBase_, draft_, draftInset_, draftPreviewBase_)
                                                  : previewFor(draft_, draftFrame_);
  emit draftPreviewChanged();
  storeInsets();
}

void Stage::insetCameraFrame(bool previews) {
  // While a fade runs its ticks take the pictures; a take not presented yet comes first.
  const bool onAir = live_ && !fade_ && !pendingTake_ && liveBase_ && insetShown(*live_, liveInset_);
  if (onAir) {
    const media::Frame frame = withInset(liveBase_, *live_, liveInset_);
    liveFrame_ = frame;
    presented_ = live_;
    presentedInset_ = liveInset_;
    if (output_) output_->frameReady(frame);
    if (previews) {
      ScaledBase once;  // a loop's pictures are new cards each time: reduced once, not kept
      livePreview_ = insetPreview(liveBase_, *live_, liveInset_, loopPlayer_ ? once : livePreviewBase_);
      emit livePreviewChanged();
    }
  }
  if (previews && !draftDirty_ && draftBase_ && insetShown(draft_, draftInset_)) {
    // Up Next's own frame is drawn at the take: here only what the person sees follows. The
    // same card with the same inset on air has the very same preview.
    const bool same = onAir && !loopPlayer_ && draft_ == *live_ && draftInset_ == liveInset_;
    draftPreview_ = same ? livePreview_ : insetPreview(draftBase_, draft_, draftInset_, draftPreviewBase_);
    emit draftPreviewChanged();
  }
}

void Stage::insetCameraState() {
  // The camera has no picture now: each card with an inset shows alone until it has one again.
  if (draftInset_.on && !draft_.liveCamera && !draftDirty_ && draftBase_ && draftFrameContent_ == draft_) {
    draftFrame_ = draftBase_;
    draftPreview_ = previewFor(draft_, draftBase_);
    emit draftPreviewChanged();
  }
  if (live_ && liveInset_.on && !live_->liveCamera && !fade_ && !pendingTake_ && liveBase_)
    presentLive(liveBase_, live_);
}

void Stage::restoreInsets() {
  // Restored once a camera is attached: before that no inset could be drawn.
  const Inset upNext = readInset(kUpNextKeys);
  const Inset onAir = readInset(kOnAirKeys);
  storedDraftInset_ = upNext;
  storedLiveInset_ = onAir;
  if (live_) liveInset_ = onAir;
  if (upNext != draftInset_) setDraftInset(upNext);
  if (live_ && onAir.on) {
    // A text card on air was drawn before its inset was known: drawn again, making room for it.
    if (isTextCard(*live_)) {
      if (media::Frame base = renderCard(*live_, &liveInset_)) {
        liveBase_ = base;
        presentLive(withInset(base, *live_, liveInset_), live_);
      }
    }
    emit liveChanged();
  }
}

void Stage::storeInsets() {
  if (!camera_) return;  // nothing restored yet: what is stored still holds
  if (storedDraftInset_ != draftInset_) {
    writeInset(kUpNextKeys, draftInset_);
    storedDraftInset_ = draftInset_;
  }
  // With nothing on air the stored On Air inset waits for the next take.
  if (live_ && storedLiveInset_ != liveInset_) {
    writeInset(kOnAirKeys, liveInset_);
    storedLiveInset_ = liveInset_;
  }
}

}  // namespace tamberlo::stage
