/*
 * Keeps a row of capture controls in step with the recorder and two stored settings. A choice in a
 * picker goes to the settings first and the display is then refreshed by reading them back, so the
 * settings and not the widgets hold the current camera and length. The recorder's signals and a
 * new camera note both end in showRecorder(), which decides whose text is shown. When the cameras
 * change, the stored choice is settled before the picker is rebuilt from it.
 */
#include "app/shell/loop_recorder_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/model/commands.h"
#include "platform/capture/device_discovery.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"
#include "platform/ui/action_button.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/style.h"

namespace tamberlo::shell {

LoopRecorderRow::LoopRecorderRow(recording::LoopRecorder& recorder, const model::CommandActionSource& actions, QWidget* parent)
    : QWidget(parent),
      recorder_(recorder),
      cameraPicker_(new QComboBox(this)),
      lengthPicker_(new QComboBox(this)),
      stateText_(new ui::ElidedLabel(1, this)),
      grabStill_(new QPushButton(this)),
      recordButton_(new QPushButton(this)) {
  cameraPicker_->setFixedWidth(kCameraPickerWidth);
  cameraPicker_->setAccessibleName(tr("Camera"));
  lengthPicker_->setFixedWidth(kLengthPickerWidth);
  lengthPicker_->setAccessibleName(tr("Length"));
  // The length in seconds travels as item data, so storing and finding it do not depend on the
  // translated text. Filled before the signals are connected: the first item added to an empty
  // combo box becomes current, which would store 5 over the remembered length.
  for (int length : kLengths) lengthPicker_->addItem(tr("%1 s").arg(length), length);
  ui::bindButton(grabStill_, actions.action(model::Command::grabStill));
  ui::bindButton(recordButton_, actions.action(model::Command::recordLoop));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  QLabel* label = ui::makeRowLabel(tr("Capture"), this);
  // Screen readers name the camera picker by its label (a combo box's own name is its choice).
  label->setBuddy(cameraPicker_);
  // The length has a label for screen readers only: "10 s" beside the camera says enough on screen.
  auto* lengthLabel = new QLabel(tr("Length"), this);
  lengthLabel->setBuddy(lengthPicker_);
  lengthLabel->hide();
  row->addWidget(label);
  row->addWidget(cameraPicker_);
  row->addWidget(lengthPicker_);
  row->addWidget(stateText_, 1);
  row->addWidget(grabStill_);
  row->addWidget(recordButton_);

  // Our own updates of the pickers run with their signals blocked: only a choice stores.
  connect(cameraPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    Settings::shared().setValue(QString::fromLatin1(settings::kLoopCameraID), cameraPicker_->itemData(index).toString());
    // Drops the "Choose a camera" entry once a listed camera is stored, and brings the tooltip
    // along.
    rebuildCameraPicker();
  });
  connect(lengthPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    Settings::shared().setValue(QString::fromLatin1(settings::kLoopSeconds), lengthPicker_->itemData(index).toInt());
    showSeconds();
    // Sent after the value is stored, so a listener that calls seconds() gets the new length.
    emit secondsChanged();
  });
  connect(&recorder_, &recording::LoopRecorder::stateChanged, this, &LoopRecorderRow::showRecorder);
  connect(&recorder_, &recording::LoopRecorder::statusChanged, this, [this] {
    noteIsNewer_ = false;
    showRecorder();
  });
  connect(&recorder_, &recording::LoopRecorder::camerasChanged, this, [this] {
    // A hidden row stores no choice of its own; showEvent() makes up for it.
    if (isVisible()) selectFirstCameraIfNoneMatches();
    rebuildCameraPicker();
    showRecorder();
  });
  rebuildCameraPicker();
  showSeconds();
  showRecorder();
}

QString LoopRecorderRow::cameraID() const { return Settings::shared().string(QString::fromLatin1(settings::kLoopCameraID)); }

int LoopRecorderRow::seconds() const {
  const std::optional<qlonglong> stored = Settings::shared().integer(QString::fromLatin1(settings::kLoopSeconds));
  // Absent, zero and negative values fall back to 10; a positive one outside kLengths, such as 45,
  // is returned as it is.
  return stored && *stored > 0 ? int(*stored) : kDefaultSeconds;
}

void LoopRecorderRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  recorder_.refreshCameras();
  selectFirstCameraIfNoneMatches();
  rebuildCameraPicker();
}

void LoopRecorderRow::selectFirstCameraIfNoneMatches() {
  const recording::CameraList& cameras = recorder_.cameras();
  // An empty list leaves the remembered camera in place, ready for its return. With others listed
  // it is replaced: stored "c" against "a" and "b" becomes "a".
  if (cameras.isEmpty()) return;
  const std::string wanted = cameraID().toStdString();
  for (const capture::CaptureDeviceRef& camera : cameras) {
    if (camera->uniqueID() == wanted) return;
  }
  Settings::shared().setValue(QString::fromLatin1(settings::kLoopCameraID), QString::fromStdString(cameras.first()->uniqueID()));
}

void LoopRecorderRow::rebuildCameraPicker() {
  const QSignalBlocker quiet(cameraPicker_);
  cameraPicker_->clear();
  const QString chosen = cameraID();
  bool matched = false;
  for (const capture::CaptureDeviceRef& camera : recorder_.cameras()) {
    matched = matched || QString::fromStdString(camera->uniqueID()) == chosen;
  }
  // The placeholder carries the unmatched ID as its data, so findData() below lands on it: stored
  // "c" with cameras "a" and "b" selects entry 0 and leaves the setting alone.
  if (!matched) cameraPicker_->addItem(tr(kChooseCamera), chosen);
  const std::vector<capture::CaptureDeviceRef> all(recorder_.cameras().cbegin(), recorder_.cameras().cend());
  for (const capture::CaptureDeviceRef& camera : all) {
    cameraPicker_->addItem(QString::fromStdString(capture::distinctName(*camera, all)),
                           QString::fromStdString(camera->uniqueID()));
  }
  cameraPicker_->setCurrentIndex(qMax(0, cameraPicker_->findData(chosen)));
  cameraPicker_->setToolTip(cameraPicker_->currentText());
}

void LoopRecorderRow::showSeconds() {
  const int length = seconds();
  // A stored length that is not one of the choices still records that long; the picker shows none.
  const QSignalBlocker quiet(lengthPicker_);
  lengthPicker_->setCurrentIndex(lengthPicker_->findData(length));
}

void LoopRecorderRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) showRecorder();  // the state text's colour
}

void LoopRecorderRow::setCameraNote(const recording::LiveCameraStatus& note) {
  // A repeated note must not count as news, or it would push aside a recorder status that came
  // after it.
  if (note == cameraNote_) return;
  cameraNote_ = note;
  noteIsNewer_ = true;
  showRecorder();
}

void LoopRecorderRow::showRecorder() {
  const recording::RecorderState& state = recorder_.state();
  // While idle, the later of note and status wins. A status arriving after the note hides it until
  // a different note comes, but an empty status lets the older note show again.
  const bool note = state.isIdle() && !cameraNote_.isEmpty() && (noteIsNewer_ || recorder_.status().isEmpty());
  stateText_->setText(note ? cameraNote_.shown() : recorder_.shownStateText());
  stateText_->setColor(state.isIdle() ? ui::secondaryTextColor(palette()) : ui::alertTextColor(palette()));
}

}  // namespace tamberlo::shell
