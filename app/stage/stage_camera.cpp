// The stage's live camera: camera pictures on air and in Up Next, the caption over them, the
// mirrored previews, and the camera's place in Up Next and On Air kept in the settings.
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/library/card_library.h"
#include "app/recording/live_camera.h"
#include "app/render/caption_layer.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "platform/capture/frame_converter.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"

namespace tamberlo::stage {

using render::CardContent;

namespace {

// A stored side that can be the camera: the document keeps the camera as its caption alone.
bool storedAsCamera(const CardContent& content) { return !content.imageFile && !content.videoFile; }

bool sameSize(const media::Frame& frame, const QSizeF& size) {
  return frame && frame->width() == static_cast<int>(size.width()) && frame->height() == static_cast<int>(size.height());
}

}  // namespace

bool Stage::mirrorPreviewSetting() {
  const QString key = QString::fromLatin1(settings::kMirrorPreview);
  return !Settings::shared().contains(key) || Settings::shared().boolean(key);
}

void Stage::attachCamera(recording::LiveCamera& camera) {
  camera_ = &camera;
  previewMirrored_ = mirrorPreviewSetting();
  Settings& settings = Settings::shared();
  // Restored only where the stored side still is a caption alone: a library changed by another
  // program since then keeps what it holds.
  const bool upNext = settings.boolean(QString::fromLatin1(settings::kCameraUpNext)) && storedAsCamera(draft_);
  const bool onAir =
      settings.boolean(QString::fromLatin1(settings::kCameraOnAir)) && live_ && storedAsCamera(*live_) && !live_->liveCamera;
  connect(&camera, &recording::LiveCamera::frameChanged, this, &Stage::cameraFrameArrived);
  connect(&camera, &recording::LiveCamera::stateChanged, this, &Stage::cameraStateChanged);
  connect(this, &Stage::draftChanged, this, &Stage::followCameraUse);
  connect(this, &Stage::liveChanged, this, &Stage::followCameraUse);
  restoreInsets();
  if (onAir) {
    live_->liveCamera = true;
    emit liveChanged();
    presentLive(cameraFrameFor(*live_), live_);
  }
  if (upNext) {
    CardContent content = draft_;
    content.liveCamera = true;
    setDraft(content);
  }
  followCameraUse();
  storeCameraSlots();
}

void Stage::setPreviewMirrored(bool mirrored) {
  if (mirrored == previewMirrored_) return;
  previewMirrored_ = mirrored;
  Settings::shared().setValue(QString::fromLatin1(settings::kMirrorPreview), mirrored);
  if (draft_.liveCamera && draftFrame_) {
    draftPreview_ = previewFor(draft_, draftFrame_);
    emit draftPreviewChanged();
  }
  if (presented_ && presented_->liveCamera && liveFrame_) {
    livePreview_ = previewFor(*presented_, liveFrame_);
    emit livePreviewChanged();
  }
}

void Stage::followCameraUse() {
  if (!camera_) return;
  const bool inset = (draftInset_.on && !draft_.liveCamera) || (live_ && liveInset_.on && !live_->liveCamera);
  camera_->setWanted(draft_.liveCamera || (live_ && live_->liveCamera) || inset);
}

void Stage::storeCameraSlots() {
  if (!camera_) return;  // nothing restored yet: what is stored still holds
  const bool upNext = draft_.liveCamera;
  const bool onAir = live_ && live_->liveCamera;
  Settings& settings = Settings::shared();
  if (storedCameraUpNext_ != upNext) {
    settings.setValue(QString::fromLatin1(settings::kCameraUpNext), upNext);
    storedCameraUpNext_ = upNext;
  }
  if (storedCameraOnAir_ != onAir) {
    settings.setValue(QString::fromLatin1(settings::kCameraOnAir), onAir);
    storedCameraOnAir_ = onAir;
  }
}

void Stage::cameraFrameArrived() {
  ++cameraFrames_;
  const bool previews = cameraFrames_ % kCameraPreviewEvery == 0;
  insetCameraFrame(previews);
  // Up Next's frame of the camera is made only when something takes it: with a caption it is a
  // copy of the whole picture, 30 times a second, which nothing would read until a Cut.
  if (draftFrameContent_.liveCamera) draftCameraStale_ = true;
  if (draft_.liveCamera && !draftDirty_ && previews) {
    draftPreview_ = cameraPreview(draft_);
    emit draftPreviewChanged();
  }
  // While a fade runs its ticks take the pictures; a take not presented yet comes first.
  if (live_ && live_->liveCamera && !fade_ && !pendingTake_) {
    // Up Next and On Air showing the same: one frame serves both.
    const bool same = draft_ == *live_ && !draftDirty_ && draftFrameContent_ == draft_;
    const media::Frame frame = same ? draftFrame() : cameraFrameFor(*live_);
    if (!frame) return;
    liveFrame_ = frame;
    presented_ = live_;
    if (output_) output_->frameReady(frame);
    if (previews) {
      // The same camera with the same caption in Up Next has the very same preview.
      livePreview_ = same && draft_.liveCamera ? draftPreview_ : previewFor(*live_, frame);
      emit livePreviewChanged();
    }
  }
}

void Stage::refreshDraftCamera() {
  if (!draftCameraStale_) return;
  draftCameraStale_ = false;
  if (!draftFrameContent_.liveCamera) return;
  // Over the camera itself no inset is drawn: its frame is the base.
  if (media::Frame frame = cameraFrameFor(draftFrameContent_)) {
    draftBase_ = frame;
    draftFrame_ = std::move(frame);
  }
}

void Stage::cameraStateChanged() {
  // Up Next and On Air turn to "Camera unavailable" at once; the first picture brings them back.
  if (camera_ && camera_->state() == recording::LiveCamera::State::live) return;
  insetCameraState();
  if (draft_.liveCamera && !draftDirty_) renderDraft();
  if (live_ && live_->liveCamera && !fade_ && !pendingTake_) {
    if (media::Frame frame = cameraFrameFor(*live_)) presentLive(frame, live_);
  }
}

Stage::CaptionStrip& Stage::captionStripFor(const QString& caption) {
  // Up Next and On Air may both show the camera, each with its caption: two strips are kept.
  for (CaptionStrip& kept : captionStrips_)
    if (kept.caption == caption && !kept.strip.isNull()) return kept;
  nextStrip_ = (nextStrip_ + 1) % captionStrips_.size();
  CaptionStrip& strip = captionStrips_[nextStrip_];
  strip = CaptionStrip{caption, QImage(), 0, QImage(), QSize(), 0};
  const double layout = render::captionLayoutHeight(caption, true);
  if (layout <= 0) return strip;
  // The band reaches 40 canvas units above the text: drawn once on a transparent canvas of the
  // frame's size, then only the rows it covers are kept.
  const int width = static_cast<int>(pixelSize_.width());
  const int height = static_cast<int>(pixelSize_.height());
  QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setTransform(render::cardCanvasTransform(width, height));
    render::drawCaption(caption, true, painter);
  }
  const double scale = width / render::kCanvasWidth;
  const int stripHeight = std::min(height, static_cast<int>(std::ceil((layout + 40.0) * scale)) + 1);
  strip.top = height - stripHeight;
  strip.strip = canvas.copy(0, strip.top, width, stripHeight);
  return strip;
}

media::Frame Stage::cameraUnavailableFrame() {
  if (!unavailableFrame_)
    unavailableFrame_ = render::renderCardFrame(QImage(), QString::fromUtf8(kCameraUnavailable), pixelSize_.width(),
                                        pixelSize_.height());
  return unavailableFrame_;
}

media::Frame Stage::cameraFrameFor(const CardContent& content) {
  const media::Frame& picture = camera_ ? camera_->frame() : media::Frame();
  if (!picture) return cameraUnavailableFrame();
  const QString caption = render::boundedCaption(content.caption);
  if (caption.trimmed().isEmpty() && sameSize(picture, pixelSize_)) return picture;  // as it came
  if (!sameSize(picture, pixelSize_))
    return render::renderCardFrame(render::previewImageFromFrame(picture), caption, pixelSize_.width(), pixelSize_.height());
  // The camera's frame is shared and never written: the caption goes onto a copy of it.
  const CaptionStrip& strip = captionStripFor(caption);
  Result<media::Frame> created = media::PixelBufferPool::shared().create(picture->width(), picture->height());
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  {
    media::PixelBufferLock source(picture, media::kLockReadOnly);
    media::PixelBufferLock target(frame, media::kLockNone);
    if (!source.ok() || !target.ok()) return nullptr;
    const size_t rowBytes = static_cast<size_t>(picture->width()) * 4;
    for (size_t row = 0; row < static_cast<size_t>(picture->height()); ++row)
      std::memcpy(target.data() + row * frame->bytesPerRow(), source.data() + row * picture->bytesPerRow(), rowBytes);
    QImage canvas(target.data(), frame->width(), frame->height(), static_cast<qsizetype>(frame->bytesPerRow()),
                  QImage::Format_ARGB32_Premultiplied);
    if (!strip.strip.isNull()) {
      QPainter painter(&canvas);
      painter.drawImage(0, strip.top, strip.strip);
    }
  }
  return frame;
}

QImage Stage::previewFor(const CardContent& content, const media::Frame& frame) {
  if (content.liveCamera && camera_ && camera_->frame()) return cameraPreview(content);
  return render::previewImageFromFrame(frame);
}

void Stage::setCameraPreviewSize(const QSize& size) {
  if (!size.isValid() || size == cameraPreviewSize_) return;
  cameraPreviewSize_ = size;
}

QImage Stage::cameraPreview(const CardContent& content) {
  const QImage picture = render::previewImageFromFrame(camera_->frame());
  if (picture.isNull()) return QImage();
  // Reduced straight to the size the preview shows (averaging, as the preview box would), so the
  // box has nothing to scale 15 times a second; with the capture layer's scaler, a fraction of
  // the toolkit's smooth scaling.
  QImage preview(cameraPreviewSize_, picture.format());
  if (preview.isNull() ||
      !capture::scaleBgraPicture(picture.constBits(), static_cast<int>(picture.bytesPerLine()), picture.width(),
                                 picture.height(), preview.bits(), static_cast<int>(preview.bytesPerLine()),
                                 preview.width(), preview.height()))
    preview = picture.scaled(cameraPreviewSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The person sees themselves as in a mirror; the caption over them still reads left to right.
  if (previewMirrored_) preview = std::move(preview).mirrored(true, false);
  const QString caption = render::boundedCaption(content.caption);
  if (!caption.trimmed().isEmpty() && sameSize(camera_->frame(), pixelSize_)) {
    CaptionStrip& strip = captionStripFor(caption);
    if (!strip.strip.isNull()) {
      if (strip.previewSize != preview.size()) {
        // Reduced once per caption and preview size: drawn scaled at every preview, it went
        // through the painter's slow transformed path 15 times a second.
        const double sy = preview.height() / pixelSize_.height();
        const int top = static_cast<int>(std::floor(strip.top * sy));
        const int height = std::max(1, preview.height() - top);
        strip.previewStrip = strip.strip.scaled(preview.width(), height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        strip.previewSize = preview.size();
        strip.previewTop = top;
      }
      QPainter painter(&preview);
      painter.drawImage(0, strip.previewTop, strip.previewStrip);
    }
  }
  return preview;
}

}  // namespace tamberlo::stage
