// The window's working area for live video: the Up Next and On Air previews side by side, the Up
// Next editor with Fade and Cut, and the capture row. Its rows stand directly in the window's
// column, the same distance apart as every other section.
//
// While the camera is not reached (setCameraReached(false)), the On Air box says so where the
// person looks, "Not reaching the camera", with the Connect action's button, and loses its red
// frame: what it shows is then not what the call sees.
//
// Fade and Cut are the faces of the window's Fade and Cut actions (their words, tooltips and
// rules are the actions'); the editor's Return triggers Cut.
//
// Main thread only. Holds no state of its own but whether the camera is reached: titles and
// highlights follow the stage and the recorder.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "app/render/card_content.h"

class QAction;
class QPushButton;

namespace tamberlo::recording {
class LoopRecorder;
}  // namespace tamberlo::recording

namespace tamberlo::ui {
class Announcer;
}

namespace tamberlo::model {
class CommandActionSource;
}  // namespace tamberlo::model
namespace tamberlo::stage {
class Stage;
}  // namespace tamberlo::stage
namespace tamberlo::shell {

class FramePreview;
class DraftEditor;
class LoopRecorderRow;

class LiveVideoTab : public QWidget {
  Q_OBJECT
 public:
  // English sources, shown through tr().
  static constexpr const char* kUpNext = QT_TR_NOOP("Up Next");
  static constexpr const char* kUpNextSameAsOnAir = QT_TR_NOOP("Up Next (same as On Air)");
  static constexpr const char* kOnAir = QT_TR_NOOP("On Air");
  static constexpr const char* kNotReachingCamera = QT_TR_NOOP("Not reaching the camera");
  // The On Air title while its loop cannot play (the poster stays); the reason is its tooltip.
  static constexpr const char* kOnAirCannotPlay = QT_TR_NOOP("On Air: cannot play this loop");
  static constexpr int kPreviewSpacing = 16;

  LiveVideoTab(stage::Stage& stage, recording::LoopRecorder& recorder, const model::CommandActionSource& actions, int rowSpacing,
               QWidget* parent = nullptr);

  FramePreview* draftPreview() const { return draftPreview_; }
  FramePreview* livePreview() const { return livePreview_; }
  DraftEditor* editor() const { return editor_; }
  QPushButton* fadeButton() const { return fade_; }
  QPushButton* cutButton() const { return cut_; }
  LoopRecorderRow* recorderRow() const { return recorderRow_; }
  // What screen readers are told: "On Air: …" after every change of On Air, and the camera link
  // when it drops or comes back.
  ui::Announcer* announcer() const { return announcer_; }

  // How the previews name a saved card to screen readers: its number in the library (from 1), or
  // 0 for content that is no saved card. Without it they name none.
  void setCardNumbers(std::function<int(const render::CardContent&)> cardNumber);
  // Says again what the previews show (the window calls it when the cards' numbers change).
  void describePreviews();
  // "Picture card 3, caption “Back soon”", "Loop", "Caption card 2, “Back in 5”", "Nothing".
  static QString describe(const std::optional<render::CardContent>& content, int cardNumber);

  // Whether On Air reaches the camera; the window follows the feeder with it.
  void setCameraReached(bool reached);
  bool cameraReached() const { return cameraReached_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void showDifference();

  stage::Stage& stage_;
  FramePreview* draftPreview_;
  FramePreview* livePreview_;
  QPushButton* fade_;
  QPushButton* cut_;
  QAction* connection_;
  DraftEditor* editor_;
  LoopRecorderRow* recorderRow_;
  ui::Announcer* announcer_;
  bool cameraReached_ = true;
  std::function<int(const render::CardContent&)> cardNumber_;
};

}  // namespace tamberlo::shell
