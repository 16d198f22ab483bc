// The capture row of the window: camera and length pickers, the recorder's state text, and the
// Grab Still and Record Loop buttons. The chosen camera and length are remembered in the settings
// "loopCameraID" and "loopSeconds" the moment they change.
//
// Grab Still and Record Loop are the faces of the window's actions (their words, tooltips and
// rules are the actions').
//
// Main thread only. Everything shown is derived from the recorder, the actions and the two
// settings.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/recording/live_camera.h"

class QComboBox;
class QPushButton;

namespace tamberlo::recording {
class LoopRecorder;
class RecorderState;
}  // namespace tamberlo::recording

namespace tamberlo::ui {
class ElidedLabel;
}

namespace tamberlo::model {
class CommandActionSource;
}  // namespace tamberlo::model

namespace tamberlo::shell {

class LoopRecorderRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDefaultSeconds = 10;
  static constexpr int kLengths[] = {5, 10, 20, 30};
  // English sources, with their mnemonics: shown through tr().
  static constexpr const char* kChooseCamera = QT_TR_NOOP("Choose a camera");
  static constexpr int kCameraPickerWidth = 220;
  static constexpr int kLengthPickerWidth = 70;

  LoopRecorderRow(recording::LoopRecorder& recorder, const model::CommandActionSource& actions, QWidget* parent = nullptr);


  // What the live camera says (which camera is live, or why it is not); shown in place of the
  // recorder's last status while no job runs. Empty: nothing to say.
  void setCameraNote(const recording::LiveCameraStatus& note);

  QString cameraID() const;
  int seconds() const;

  QComboBox* cameraPicker() const { return cameraPicker_; }
  QComboBox* lengthPicker() const { return lengthPicker_; }
  ui::ElidedLabel* stateText() const { return stateText_; }
  QPushButton* grabStillButton() const { return grabStill_; }
  QPushButton* recordButton() const { return recordButton_; }

 signals:
  // The chosen length changed (Record Loop's tooltip names it).
  void secondsChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuildCameraPicker();
  void selectFirstCameraIfNoneMatches();
  void showRecorder();
  void showSeconds();

  recording::LoopRecorder& recorder_;
  QComboBox* cameraPicker_;
  QComboBox* lengthPicker_;
  ui::ElidedLabel* stateText_;
  QPushButton* grabStill_;
  QPushButton* recordButton_;
  recording::LiveCameraStatus cameraNote_;
  bool noteIsNewer_ = false;  // the note came after the recorder's last status
};

}  // namespace tamberlo::shell
