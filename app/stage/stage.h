// The production switcher: Up Next (`draft`) and On Air (`live`), Cut and Fade between them, loop
// cards played on air, previews of both sides, and the session stored in the card library.
//
// Main thread only: every operation, the fade timer and the loop player's frames. Timer and
// player callbacks hold the stage weakly, so nothing reaches a stage that is gone.
// Every frame that goes on air is handed to `output` synchronously; frames are never written
// after they are rendered, so the stage, its previews and the output share them by reference.
// Failures are absent frames, never messages: a card that does not render leaves Up Next as it
// was, a fade whose pictures cannot be made falls back to a Cut. The one exception is a loop whose
// movie cannot be played: its poster stays on air and liveProblem() says why.
//
// Calls that may come faster than pictures can be made (remote control) pass When::Coalesced:
// Up Next and On Air change at once, as every reader sees them, but the rendering, presenting
// and fading they need is done once, in the next event-loop turn, for the latest state only. So a
// flood of calls costs one picture per turn, and at most one fade (with its two pictures) exists
// at any time. A call with When::Now first finishes whatever coalesced work is pending.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/render/card_content.h"
#include "app/render/camera_inset.h"
#include "platform/media/frame.h"
#include "platform/media/frame_sink.h"
#include "platform/ui/translations.h"

namespace tamberlo::library {
class MovieImports;
class CardLibrary;
}  // namespace tamberlo::library
namespace tamberlo::recording {
class LiveCamera;
}

namespace tamberlo::stage {

class LoopPlayer;

class Stage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariant draft READ draftVariant NOTIFY draftChanged)
  Q_PROPERTY(QVariant live READ liveVariant NOTIFY liveChanged)
  Q_PROPERTY(QImage draftPreview READ draftPreview NOTIFY draftPreviewChanged)
  Q_PROPERTY(QImage livePreview READ livePreview NOTIFY livePreviewChanged)

 public:
  enum class When { Now, Coalesced };

  // Up Next of a session that was never stored.
  static constexpr const char* kDefaultCaption = "Hello from Tamberlo";
  // 1/60 s on a millisecond timer: twice the virtual camera's rate, which runs on a clock of its
  // own. Blends at 30 Hz would beat against it and now and then fall two into one of its ticks and
  // none into the next, a visible stutter of 67 ms.
  static constexpr int kFadeIntervalMs = 16;
  static constexpr double kFadeSeconds = 1.0;
  static constexpr int kLoopPreviewEvery = 6;

  // Restores Up Next and On Air from the library's session `sessionKey` and renders them; a
  // restored On Air frame goes to `output` before the constructor returns. Every frame that goes
  // on air goes to `output` (the camera feeder in the application; null: nowhere), on the main
  // thread; the output must outlive the stage.
  Stage(library::CardLibrary& library, QString sessionKey, media::FrameSink* output, QSizeF pixelSize,
        QObject* parent = nullptr);
  ~Stage() override;

  const render::CardContent& draft() const { return draft_; }
  const std::optional<render::CardContent>& live() const { return live_; }
  // Null until the first successful render.
  const QImage& draftPreview() const { return draftPreview_; }
  const QImage& livePreview() const { return livePreview_; }

  void take(bool fade, When when = When::Now);
  void setDraft(const render::CardContent& content, When when = When::Now);
  // Checks and copies the picture into the library off the main thread, then makes it Up Next's
  // picture (any loop is dropped). `done`, when given, runs on the main thread once it is over,
  // with an empty text or why the file was refused; the refusal is also `importProblem`.
  void chooseImage(const QString& path, std::function<void(const QString& problem)> done = {});
  // One line saying why the last chosen file did not become a picture or loop (or that a movie's
  // sound was left out); empty after one that did. Kept as data: shown() for the window.
  const ui::Message& importProblem() const { return importProblem_; }
  // Brings in a picture or a movie file, told apart by its name's ending: a picture as
  // chooseImage does, a movie converted in the background into a new loop card (movieImports()).
  // `asCard`: a picture becomes a saved card as well; `upNext`: the result becomes Up Next (a
  // picture then keeps Up Next's caption, as chooseImage does). `done` as chooseImage's, told
  // also whether the file was taken as a movie; for a movie it runs once the file is taken or
  // refused from its headers, while the conversion goes on (a damaged movie's end is told in the
  // import line only).
  void importFile(const QString& path, bool asCard, bool upNext,
                  std::function<void(const QString& problem, bool movie)> done = {});
  // Files dropped on the window: each becomes a card, one file alone also Up Next.
  void importFiles(const QStringList& paths);
  static bool isPictureFileName(const QString& path);
  library::MovieImports& movieImports() const { return *movieImports_; }
  void addRecordedLoop(const QString& moviePath, const QImage& poster);
  void addGrabbedStill(const QImage& picture);
  bool draftDiffersFromLive() const;

  // For tests and the window: what is on air and whether a fade or loop runs.
  const media::Frame& liveFrame() const { return liveFrame_; }
  // Up Next's frame; while it shows the camera, made from the camera's latest picture when asked.
  const media::Frame& draftFrame() {
    refreshDraftCamera();
    return draftFrame_;
  }
  bool isFading() const { return fade_.has_value(); }
  bool isPlayingLoop() const { return loopPlayer_ != nullptr; }
  // Coalesced work waits for the next event-loop turn.
  bool hasPendingWork() const { return pendingTake_.has_value() || draftDirty_; }
  // Why the loop on air cannot play, in words; empty when nothing is wrong.
  const QString& liveProblem() const { return liveProblem_; }

  // ---- The live camera (stage_camera.cpp) ----
  // Content whose `liveCamera` is set shows the camera's latest picture with the caption over it,
  // as over an image; while the camera has no picture it shows the caption card "Camera
  // unavailable". On air, every camera picture goes to `output` as it comes, and a fade blends
  // the pictures as they come. The camera is asked for exactly while Up Next or On Air shows it.
  // Which of the two shows the camera is kept in the settings (the library document has no place
  // for it) and restored here. Without a camera attached, camera content shows "Camera
  // unavailable".
  static constexpr const char* kCameraUnavailable = "Camera unavailable";
  // Pixel size of a camera preview until the window gives the size its boxes show.
  static constexpr int kCameraPreviewWidth = 640;
  static constexpr int kCameraPreviewHeight = 360;
  // Camera previews follow every second picture: the output gets every one.
  static constexpr int kCameraPreviewEvery = 2;

  void attachCamera(recording::LiveCamera& camera);
  recording::LiveCamera* camera() const { return camera_; }
  static bool mirrorPreviewSetting();
  void setPreviewMirrored(bool mirrored);
  bool previewMirrored() const { return previewMirrored_; }
  // The pixel size the window's preview boxes show a picture at: camera previews are made at it.
  void setCameraPreviewSize(const QSize& size);

  // ---- The camera in a corner over the card (stage_inset.cpp) ----
  // Up Next and On Air each have an inset: whether it is shown, its corner and its size. It is
  // part of the side as its card is (a Cut or Fade swaps it with the card, and Up Next differs
  // from On Air when only the insets differ), but kept in the settings, not in the library
  // document. It is drawn over a picture, caption or loop card, never over the camera itself,
  // and only while the camera has a picture: without one the card shows alone. On air, each
  // camera picture goes to `output` composed as it comes; the previews mirror the inset alone.
  struct Inset {
    bool on = false;
    render::CameraInset shape;
    friend bool operator==(const Inset&, const Inset&) = default;
  };
  const Inset& draftInset() const { return draftInset_; }
  const Inset& liveInset() const { return liveInset_; }
  void setDraftInset(const Inset& inset, When when = When::Now);
  // Where the inset of `content` sits in this stage's frames: above a caption band.
  QRect insetRectFor(const render::CardContent& content, const render::CameraInset& shape) const;

 signals:
  void draftChanged();
  void liveChanged();
  void draftPreviewChanged();
  void livePreviewChanged();
  void importProblemChanged();
  void liveProblemChanged();

 private:
  // The card under an inset reduced to the preview's size, made once per card.
  struct ScaledBase {
    media::Frame base;
    QImage preview;
  };
  QVariant draftVariant() const;
  QVariant liveVariant() const;

  // `inset`: the side's inset, which a text card's caption keeps clear of.
  media::Frame renderCard(const render::CardContent& content, const Inset* inset = nullptr);
  void renderDraft();
  // Does the coalesced work: the latest take, then Up Next's picture.
  void runPending();
  void schedulePending();
  void presentTake(bool fade);
  void setLiveProblem(const QString& problem);
  void persistSession();
  // `content` is what the frame shows; absent for a blend of two.
  void presentLive(const media::Frame& frame, const std::optional<render::CardContent>& content);
  void startLoopPlayback();
  // Makes the pictures and the timer of a cross-fade from what is on air to `target` (take()
  // starts it); false when the pictures cannot be made.
  bool prepareFade(const media::Frame& target, const media::Frame& targetBase);
  void stopFade();
  void stopLoop();
  void fadeStep();
  void receiveLoopFrame(const media::Frame& frame);
  // stage_inset.cpp
  // Whether `inset` is drawn over `content` now.
  bool insetShown(const render::CardContent& content, const Inset& inset) const;
  // `base` with the camera's latest picture in the inset, or `base` itself when none is shown.
  media::Frame withInset(const media::Frame& base, const render::CardContent& content, const Inset& inset);
  // The preview of `base` with the inset drawn mirrored as the previews show the camera.
  QImage insetPreview(const media::Frame& base, const render::CardContent& content, const Inset& inset,
                      ScaledBase& cache);
  // A camera picture or a change of the camera's state, for the insets.
  void insetCameraFrame(bool previews);
  void insetCameraState();
  // Up Next's picture without its inset: the camera's own latest when Up Next is the camera.
  const media::Frame& draftUnderInset() {
    refreshDraftCamera();
    return draft_.liveCamera || !draftBase_ ? draftFrame_ : draftBase_;
  }
  void restoreInsets();
  void storeInsets();
  // stage_camera.cpp
  void cameraFrameArrived();
  void cameraStateChanged();
  void followCameraUse();
  void storeCameraSlots();
  // The frame of camera content now: the latest picture with its caption, else the card.
  media::Frame cameraFrameFor(const render::CardContent& content);
  media::Frame cameraUnavailableFrame();
  // Brings Up Next's camera frame to the camera's latest picture, if a newer one came since.
  void refreshDraftCamera();
  // The preview of a frame of `content`; camera content gets its mirrored preview.
  QImage previewFor(const render::CardContent& content, const media::Frame& frame);
  QImage cameraPreview(const render::CardContent& content);

  // main thread only
  render::CardContent draft_;
  std::optional<render::CardContent> live_;
  QImage draftPreview_;
  QImage livePreview_;
  library::CardLibrary& library_;
  const QString sessionKey_;
  const QSizeF pixelSize_;
  media::FrameSink* const output_;  // where On Air frames go
  media::Frame draftFrame_;
  media::Frame liveFrame_;
  // The running fade's pictures, freed the moment it ends or is abandoned.
  struct Fade {
    media::Frame target;
    QImage from;
    QImage to;
    // A side that shows the camera is blended from its latest picture at every tick.
    std::optional<render::CardContent> fromCamera;
    std::optional<render::CardContent> toCamera;
    // A side with an inset: the card under it and where the inset sits (empty: none). The inset
    // is drawn afresh at every tick from the camera's latest picture.
    media::Frame fromBase;
    QRect fromRect;
    media::Frame toBase;
    QRect toRect;
  };
  std::optional<Fade> fade_;

  QTimer fadeTimer_;  // runs exactly while fade_ is present
  QElapsedTimer fadeClock_;
  render::CardContent draftFrameContent_;  // what draftFrame_ shows
  // draftFrame_ and draftBase_ show the camera, and it has sent a newer picture since they were
  // made: they are made again only when something takes them (a Cut, a Fade, a test).
  bool draftCameraStale_ = false;
  bool draftDirty_ = false;                 // Up Next changed and is not rendered yet
  std::optional<bool> pendingTake_;         // a coalesced take not presented yet: whether it fades
  QTimer pendingTimer_;                     // single shot, 0 ms: the next event-loop turn
  QString liveProblem_;
  std::unique_ptr<LoopPlayer> loopPlayer_;
  qint64 loopFrames_ = 0;
  ui::Message importProblem_;
  void setImportProblem(const ui::Message& problem);
  std::unique_ptr<library::MovieImports> movieImports_;
  // What the frames on the output show when they are a card's or the camera's own (absent for a
  // blend): a fade from the camera takes its pictures as they come.
  std::optional<render::CardContent> presented_;
  recording::LiveCamera* camera_ = nullptr;
  bool previewMirrored_ = true;
  QSize cameraPreviewSize_{kCameraPreviewWidth, kCameraPreviewHeight};
  qint64 cameraFrames_ = 0;
  std::optional<bool> storedCameraUpNext_;
  std::optional<bool> storedCameraOnAir_;
  // The caption drawn over camera pictures, made once per caption: its band and text on a
  // transparent strip as wide as the frame, and where the strip starts from the top.
  struct CaptionStrip {
    QString caption;
    QImage strip;
    int top = 0;
    // The strip reduced for a preview of previewSize (made at the first preview of that size),
    // and where it starts there.
    QImage previewStrip;
    QSize previewSize;
    int previewTop = 0;
  };
  std::array<CaptionStrip, 2> captionStrips_;
  size_t nextStrip_ = 0;
  CaptionStrip& captionStripFor(const QString& caption);
  media::Frame unavailableFrame_;
  // The insets, and the cards under them: Up Next's rendered card and what On Air shows under
  // its inset (its card, or a loop's latest picture).
  Inset draftInset_;
  Inset liveInset_;
  media::Frame draftBase_;
  media::Frame liveBase_;
  std::optional<Inset> storedDraftInset_;
  std::optional<Inset> storedLiveInset_;
  render::InsetPainter outputInset_;
  render::InsetPainter previewInset_;
  ScaledBase draftPreviewBase_;
  ScaledBase livePreviewBase_;
  render::InsetPainter fromInset_;  // a fade's first side, whose inset may differ from the second's
  // The inset the output's frames carry (absent for a blend): a fade from it draws it live.
  std::optional<Inset> presentedInset_;
  // The camera's latest picture as the insets draw it, and the frame it was made from (held, so
  // its buffer is not reused while it names the picture).
  media::Frame insetSourceFrame_;
  QImage insetSource_;
  const QImage& insetSource();
};

}  // namespace tamberlo::stage
