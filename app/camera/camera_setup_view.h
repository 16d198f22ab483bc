// The camera setup section of the window: whether frames reach the virtual camera ("Camera") and
// whether the camera extension is installed ("Extension"), with the buttons that change each and
// a help button that opens the help page.
//
// Main thread only. Keeps no state but its own ExtensionInstaller, made when the view is made.
#pragma once

#include <QUrl>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace tamberlo::ui {
class ElidedLabel;
}

namespace tamberlo::camera {

class CameraFeeder;
class ExtensionInstaller;

class CameraSetupView : public QWidget {
  Q_OBJECT
 public:
  // English sources, with their mnemonics: shown through tr().
  static constexpr const char* kConnect = QT_TR_NOOP("Co&nnect");
  static constexpr const char* kDisconnect = QT_TR_NOOP("Disco&nnect");
  static constexpr int kInstallerStatusLines = 2;

  // `helpPage` is what the help button opens in the user's browser.
  CameraSetupView(CameraFeeder& feeder, QUrl helpPage, QWidget* parent = nullptr);

  ExtensionInstaller& installer() const { return *installer_; }
  ui::ElidedLabel* feederStatus() const { return feederStatus_; }
  ui::ElidedLabel* installerStatus() const { return installerStatus_; }
  QPushButton* connectButton() const { return connectButton_; }
  QPushButton* installButton() const { return install_; }
  QPushButton* removeButton() const { return remove_; }
  QToolButton* helpButton() const { return help_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void updateLook();
  void showFeeder();
  void showInstaller();

  CameraFeeder& feeder_;
  ExtensionInstaller* installer_;
  QUrl helpPage_;
  ui::ElidedLabel* feederStatus_;
  QPushButton* connectButton_;
  ui::ElidedLabel* installerStatus_;
  QPushButton* install_;
  QPushButton* remove_;
  QToolButton* help_;
};

}  // namespace tamberlo::camera
