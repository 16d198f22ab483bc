#include "app/camera/extension_installer.h"

#include "app/app_log.h"
#include "platform/sysext/extension_manager.h"
#include "platform/sysext/pending_change_watch.h"
#include "tamberlo/build_config.h"

namespace tamberlo::camera {

class ExtensionInstaller::Answers : public sysext::RequestDelegate {
 public:
  explicit Answers(ExtensionInstaller* installer) : installer_(installer) {}
  void forget() { installer_ = nullptr; }

  sysext::ReplacementAction actionForReplacingExtension(const sysext::Request&,
                                                        const sysext::ExtensionProperties& existing,
                                                        const sysext::ExtensionProperties& replacement) override {
    show(ExtensionInstaller::tr(ExtensionInstaller::kReplacing).arg(existing.bundleVersion, replacement.bundleVersion));
    return sysext::ReplacementAction::Replace;
  }

  void requestDidFinish(const sysext::Request& request, sysext::RequestResult result) override {
    if (result == sysext::kRequestCompleted) {
      show(ExtensionInstaller::tr("Done"));
    } else if (result == sysext::kRequestWillCompleteWhenIdle) {
      show(ExtensionInstaller::tr(request.kind() == sysext::Request::Kind::Activation ? ExtensionInstaller::kUpdateWhenIdle
                                                                                     : ExtensionInstaller::kStopWhenIdle));
      if (installer_) installer_->watchPendingChange(request.waitingProcess());
    } else if (result == sysext::kRequestWillCompleteAfterReboot) {
      show(ExtensionInstaller::tr("Will finish after a restart"));
    } else {
      show(ExtensionInstaller::tr("Finished (%1)").arg(result));
    }
  }

  // Plain words and what to do next; the layer's domain and code go to the log, where they help
  // whoever reads it and do not crowd the window. Joined, not formatted: systemctl's output in
  // the words may itself hold "%1".
  void requestDidFail(const sysext::Request& request, const Error& error) override {
    app::appLogger("installer").error("%s failed: %s (%s %d)",
                                   request.kind() == sysext::Request::Kind::Activation ? "install" : "removal",
                                   error.message.c_str(), errorDomainName(error.domain), error.code);
    if (isErrno(error, sysext::kNoUserSession)) {
      show(ExtensionInstaller::tr(ExtensionInstaller::kNoUserSession));
      return;
    }
    QString words = QString::fromStdString(error.message);
    if (!words.endsWith(QLatin1Char('.'))) words += QLatin1Char('.');
    show(words + QLatin1Char(' ') +
         ExtensionInstaller::tr(request.kind() == sysext::Request::Kind::Activation ? ExtensionInstaller::kInstallNextStep
                                                                                   : ExtensionInstaller::kRemoveNextStep));
  }

 private:
  void show(const QString& status) {
    if (installer_) installer_->setStatus(status);
  }

  ExtensionInstaller* installer_;
};

ExtensionInstaller::ExtensionInstaller(QObject* parent)
    : QObject(parent), status_(tr("Not checked")), answers_(std::make_shared<Answers>(this)) {}

ExtensionInstaller::~ExtensionInstaller() { answers_->forget(); }


void ExtensionInstaller::install() {
  pending_.reset();
  setStatus(tr("Requesting install…"));
  auto request = sysext::Request::activation(QString::fromLatin1(build::kExtensionBundleID));
  request->setExecutablePath(executablePath_);
  request->setBundleVersion(version_);
  request->setDelegate(answers_);
  sysext::ExtensionManager::shared().submitRequest(std::move(request));
}

void ExtensionInstaller::remove() {
  pending_.reset();
  setStatus(tr("Requesting removal…"));
  auto request = sysext::Request::deactivation(QString::fromLatin1(build::kExtensionBundleID));
  request->setExecutablePath(executablePath_);
  request->setDelegate(answers_);
  sysext::ExtensionManager::shared().submitRequest(std::move(request));
}

void ExtensionInstaller::watchPendingChange(qint64 waitingProcess) {
  pending_ = std::make_unique<sysext::PendingChangeWatch>(
      sysext::ExtensionManager::unitName(QString::fromLatin1(build::kExtensionBundleID)), waitingProcess, [this] {
        setStatus(tr("Done"));
        pending_.reset();
      });
}

void ExtensionInstaller::setStatus(const QString& status) {
  if (status == status_) return;
  status_ = status;
  emit statusChanged(status_);
}

}  // namespace tamberlo::camera
