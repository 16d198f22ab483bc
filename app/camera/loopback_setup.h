// Whether applications that read V4L2 cameras can reach the camera: the loopback device's state
// as one status text for the camera setup view, and the one action it offers, loading the module
// through the desktop's authentication when it is installed but not loaded. It looks again every
// few seconds (a module loaded or a package installed from elsewhere shows up by itself) and
// right after its own load; it never loads anything unless load() is called.
//
// Main thread only, with a running event loop; load() returns at once, pkexec answers later.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "platform/sysext/loopback_module.h"

namespace tamberlo::sysext {
class LoopbackLoadCall;
}

namespace tamberlo::camera {

class LoopbackSetup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(bool canLoad READ canLoad NOTIFY changed)

 public:
  // English sources, shown through tr().
  static constexpr const char* kReady = QT_TR_NOOP("Apps that read V4L2 cameras: ready, %1");
  static constexpr const char* kNotSetUp = QT_TR_NOOP("Apps that read V4L2 cameras: not set up");
  static constexpr const char* kNotInstalled =
      QT_TR_NOOP("Apps that read V4L2 cameras: not set up. Install the package v4l2loopback-dkms");
  static constexpr const char* kOtherDevices = QT_TR_NOOP(
      "Apps that read V4L2 cameras: not set up. v4l2loopback is loaded without a Tamberlo device (see Help)");
  static constexpr const char* kLoading = QT_TR_NOOP("Apps that read V4L2 cameras: setting up…");
  static constexpr const char* kLoadFailed = QT_TR_NOOP("Apps that read V4L2 cameras: not set up (%1)");

  explicit LoopbackSetup(QObject* parent = nullptr);
  ~LoopbackSetup() override;

  QString status() const;
  // True while the module is installed and not loaded, and no load is under way.
  bool canLoad() const;
  const sysext::LoopbackState& state() const { return state_; }

  // Loads the module through pkexec; does nothing unless canLoad().
  Q_INVOKABLE void load();
  // Looks at the device now.
  void refresh();

 signals:
  void changed();

 private:
  sysext::LoopbackModule module_;
  sysext::LoopbackState state_;
  std::unique_ptr<sysext::LoopbackLoadCall> loading_;
  QString failure_;  // why the last load did not work, until the state changes
  QTimer poll_;
};

}  // namespace tamberlo::camera
