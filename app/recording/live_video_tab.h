// The window's working area for live video: the Up Next and On Air previews side by side, the Up
// Next editor with Fade and Cut, and the capture row. Its rows stand directly in the window's
// column, the same distance apart as every other section.
//
// Main thread only. Holds no state of its own: titles, highlights and enabled states follow the
// stage and the recorder.
#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace tamberlo::stage {
class Stage;
class FramePreview;
class DraftEditor;
}  // namespace tamberlo::stage

namespace tamberlo::recording {

class LoopRecorder;
class LoopRecorderRow;

class LiveVideoTab : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kUpNext = "Up Next";
  static constexpr const char* kUpNextSameAsOnAir = "Up Next (same as On Air)";
  static constexpr const char* kOnAir = "On Air";
  // The On Air title while its loop cannot play (the poster stays); the reason is its tooltip.
  static constexpr const char* kOnAirCannotPlay = "On Air: cannot play this loop";
  static constexpr int kPreviewSpacing = 16;

  LiveVideoTab(stage::Stage& stage, LoopRecorder& recorder, std::function<void(int seconds)> record,
               std::function<void()> grabStill, int rowSpacing, QWidget* parent = nullptr);

  stage::FramePreview* draftPreview() const { return draftPreview_; }
  stage::FramePreview* livePreview() const { return livePreview_; }
  stage::DraftEditor* editor() const { return editor_; }
  QPushButton* fadeButton() const { return fade_; }
  QPushButton* cutButton() const { return cut_; }
  LoopRecorderRow* recorderRow() const { return recorderRow_; }

  // The editor's Return: a Cut, only when Up Next differs from On Air.
  void submit();

 private:
  void take(bool fade);
  void showDifference();

  stage::Stage& stage_;
  stage::FramePreview* draftPreview_;
  stage::FramePreview* livePreview_;
  QPushButton* fade_;
  QPushButton* cut_;
  stage::DraftEditor* editor_;
  LoopRecorderRow* recorderRow_;
};

}  // namespace tamberlo::recording
