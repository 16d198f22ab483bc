// The camera setup section of the window: whether frames reach the virtual camera ("Camera"),
// whether the camera extension is installed ("Extension") and whether applications that read V4L2
// cameras reach it through the loopback device ("Device"), with the buttons that change each and
// a help button that opens the help page; and, when the window asks for it, whether the previews
// show the live camera mirrored ("Preview").
//
// Main thread only. Keeps no state but its own ExtensionInstaller and LoopbackSetup, made when the
// view is made.
#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QPushButton;
class QToolButton;

namespace tamberlo::camera {
class CameraFeeder;
class ExtensionInstaller;
class LoopbackSetup;
}  // namespace tamberlo::camera

namespace tamberlo::ui {
class ElidedLabel;
}

namespace tamberlo::shell {

class CameraSetupView : public QWidget {
  Q_OBJECT
 public:
  // English sources, with their mnemonics: shown through tr().
  static constexpr const char* kSetUpLoopback = QT_TR_NOOP("Set U&p…");
  static constexpr int kInstallerStatusLines = 2;

  // The Camera row's button is the face of `connection` (Connect or Disconnect); `helpPage` is
  // what the help button opens in the user's browser.
  CameraSetupView(camera::CameraFeeder& feeder, QAction* connection, QUrl helpPage, QWidget* parent = nullptr);

  camera::ExtensionInstaller& installer() const { return *installer_; }
  ui::ElidedLabel* feederStatus() const { return feederStatus_; }
  ui::ElidedLabel* installerStatus() const { return installerStatus_; }
  QPushButton* connectButton() const { return connectButton_; }
  QPushButton* installButton() const { return install_; }
  QPushButton* removeButton() const { return remove_; }
  QToolButton* helpButton() const { return help_; }
  camera::LoopbackSetup& loopback() const { return *loopback_; }
  ui::ElidedLabel* loopbackStatus() const { return loopbackStatus_; }
  QPushButton* setUpLoopbackButton() const { return setUpLoopback_; }

  // Adds the row "Preview" with the choice whether the previews show the person's own camera
  // mirrored; `changed` runs with each choice. The window adds it when it has a live camera.
  void addPreviewMirror(bool mirrored, std::function<void(bool mirrored)> changed);
  QCheckBox* mirrorBox() const { return mirror_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void updateLook();
  void showFeeder();
  void showInstaller();
  void showLoopback();

  camera::CameraFeeder& feeder_;
  camera::ExtensionInstaller* installer_;
  QUrl helpPage_;
  ui::ElidedLabel* feederStatus_;
  QPushButton* connectButton_;
  ui::ElidedLabel* installerStatus_;
  QPushButton* install_;
  QPushButton* remove_;
  QToolButton* help_;
  camera::LoopbackSetup* loopback_;
  ui::ElidedLabel* loopbackStatus_;
  QPushButton* setUpLoopback_;
  QCheckBox* mirror_ = nullptr;
};

}  // namespace tamberlo::shell
