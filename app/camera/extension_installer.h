// Installs and removes the camera extension, and shows every answer of the extension manager
// as one status text for the camera setup view: "Done", "Will finish after a restart" (a removal
// without a user session), kUpdateWhenIdle or kStopWhenIdle (the running extension serves a call
// and gives way, or stops, once no call uses it), or what went wrong in plain words followed by what to do next; the
// manager's code goes to the log. A change that waits for the call to end turns into "Done" once it
// has taken place.
//
// Main thread only, with a running event loop: answers arrive from it after install() and
// remove() have returned. An installer that goes away stops hearing answers; its requests still
// run to their end.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace tamberlo::sysext {
class PendingChangeWatch;
}

namespace tamberlo::camera {

// The installer's last event as data: a kind and its arguments (the versions being replaced, the
// manager's result code, the failure in words). english() gives the words for the log and
// tests, shown() the same words in the user's language for the window.
struct InstallerStatus {
  enum class Kind {
    notChecked,
    requestingInstall,
    requestingRemoval,
    replacing,  // arguments: the version in place, the version replacing it
    done,
    updateWhenIdle,
    stopWhenIdle,
    afterRestart,
    finished,  // argument: the manager's result code
    noUserSession,
    installFailed,  // argument: what went wrong, in the manager's words
    removalFailed,  // argument: the same
  };
  Kind kind = Kind::notChecked;
  QString argument;
  QString second;  // replacing only: the new version

  QString english() const;
  QString shown() const;
  bool operator==(const InstallerStatus&) const = default;
};

class ExtensionInstaller : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString status READ englishStatus NOTIFY statusChanged)

 public:
  // English sources, shown through tr().
  static constexpr const char* kNoUserSession =
      QT_TR_NOOP("No systemd user session: start the camera with tamberlo-camera-extension");
  static constexpr const char* kInstallNextStep = QT_TR_NOOP(
      "Start the camera with tamberlo-camera-extension, or see systemctl --user status tamberlo-camera-extension");
  static constexpr const char* kReplacing = QT_TR_NOOP("Replacing %1 with %2…");
  static constexpr const char* kRemoveNextStep = QT_TR_NOOP("See systemctl --user status tamberlo-camera-extension");
  static constexpr const char* kUpdateWhenIdle = QT_TR_NOOP("The camera will update when no call uses it");
  static constexpr const char* kStopWhenIdle = QT_TR_NOOP("The camera will stop when no call uses it");

  explicit ExtensionInstaller(QObject* parent = nullptr);
  ~ExtensionInstaller() override;

  // The last event of the last request; "Not checked" before any.
  const InstallerStatus& status() const { return status_; }
  QString englishStatus() const { return status_.english(); }

  // The extension that install() puts in place. Empty (the default) means the
  // tamberlo-camera-extension program next to this one, and this build's version.
  void setExtensionExecutable(const QString& path) { executablePath_ = path; }
  void setExtensionVersion(const QString& version) { version_ = version; }

  Q_INVOKABLE void install();
  Q_INVOKABLE void remove();

 signals:
  // With the status's English words.
  void statusChanged(const QString& status);

 private:
  class Answers;
  void setStatus(const InstallerStatus& status);
  void watchPendingChange(qint64 waitingProcess);

  InstallerStatus status_;
  QString executablePath_;
  QString version_;
  // The requests' delegate; they hold it weakly, so answers stop when this installer goes.
  std::shared_ptr<Answers> answers_;
  // While a change waits for no call to use the camera; a new request ends it.
  std::unique_ptr<sysext::PendingChangeWatch> pending_;
};

}  // namespace tamberlo::camera
