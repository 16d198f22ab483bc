/*
 * Turns install and remove calls into requests to the extension manager, and the manager's answers
 * into one current status. Each request carries the shared Answers object as its delegate, which
 * translates callbacks into InstallerStatus values and hands them to setStatus(), where a change
 * is stored and signalled. An answer that must wait for the camera to fall idle also starts a
 * watch, which later sets the final "Done". The status stays data throughout; wordsOf() makes the
 * text at the moment somebody asks for it.
 */
#include "app/camera/extension_installer.h"

#include <QCoreApplication>

#include "app/app_log.h"
#include "platform/sysext/extension_manager.h"
#include "platform/sysext/pending_change_watch.h"
#include "tamberlo/build_config.h"

namespace tamberlo::camera {

// Stands between the manager and the installer, so that a late answer meets this object and not a
// destroyed installer. installer_ is null after forget(), and whatever reaches through it must
// check that first.
class ExtensionInstaller::Answers : public sysext::RequestDelegate {
 public:
  explicit Answers(ExtensionInstaller* installer) : installer_(installer) {}
  void forget() { installer_ = nullptr; }

  // Agrees to every replacement without comparing the versions, so an older or equal version also
  // goes in. The two versions serve only the status text.
  sysext::ReplacementAction actionForReplacingExtension(const sysext::Request&,
                                                        const sysext::ExtensionProperties& existing,
                                                        const sysext::ExtensionProperties& replacement) override {
    show({InstallerStatus::Kind::replacing, existing.bundleVersion, replacement.bundleVersion});
    return sysext::ReplacementAction::Replace;
  }

  void requestDidFinish(const sysext::Request& request, sysext::RequestResult result) override {
    using Kind = InstallerStatus::Kind;
    if (result == sysext::kRequestCompleted) {
      show({Kind::done, {}, {}});
    } else if (result == sysext::kRequestWillCompleteWhenIdle) {
      // The result code is the same for both directions, so the request's kind picks the words.
      // The status is set before the watch starts, so the watch's "Done" follows it.
      show({request.kind() == sysext::Request::Kind::Activation ? Kind::updateWhenIdle : Kind::stopWhenIdle, {}, {}});
      if (installer_) installer_->watchPendingChange(request.waitingProcess());
    } else if (result == sysext::kRequestWillCompleteAfterReboot) {
      show({Kind::afterRestart, {}, {}});
    } else {
      // A result code not handled above is shown as its number: 7 would read "Finished (7)".
      show({Kind::finished, QString::number(result), {}});
    }
  }

  // Plain words and what to do next; the layer's domain and code go to the log, where they help
  // whoever reads it and do not crowd the window.
  void requestDidFail(const sysext::Request& request, const Error& error) override {
    app::appLogger("installer").error("%s failed: %s (%s %d)",
                                   request.kind() == sysext::Request::Kind::Activation ? "install" : "removal",
                                   error.message.c_str(), errorDomainName(error.domain), error.code);
    // Tested before the general failure because its text already says what to do, and it is the
    // same for install and removal.
    if (isErrno(error, sysext::kNoUserSession)) {
      show({InstallerStatus::Kind::noUserSession, {}, {}});
      return;
    }
    show({request.kind() == sysext::Request::Kind::Activation ? InstallerStatus::Kind::installFailed
                                                              : InstallerStatus::Kind::removalFailed,
          QString::fromStdString(error.message), {}});
  }

 private:
  void show(const InstallerStatus& status) {
    if (installer_) installer_->setStatus(status);
  }

  ExtensionInstaller* installer_;
};

ExtensionInstaller::ExtensionInstaller(QObject* parent)
    : QObject(parent), answers_(std::make_shared<Answers>(this)) {}

// Clears the back pointer first, so an Answers object that somebody still holds does nothing from
// here on.
ExtensionInstaller::~ExtensionInstaller() { answers_->forget(); }


void ExtensionInstaller::install() {
  // Ends an earlier watch before the new status is set; otherwise its "Done" could overwrite the
  // progress of this request.
  pending_.reset();
  setStatus({InstallerStatus::Kind::requestingInstall, {}, {}});
  auto request = sysext::Request::activation(QString::fromLatin1(build::kExtensionBundleID));
  request->setExecutablePath(executablePath_);
  request->setBundleVersion(version_);
  request->setDelegate(answers_);
  sysext::ExtensionManager::shared().submitRequest(std::move(request));
}

// Same sequence as install(), but the request carries no version.
void ExtensionInstaller::remove() {
  pending_.reset();
  setStatus({InstallerStatus::Kind::requestingRemoval, {}, {}});
  auto request = sysext::Request::deactivation(QString::fromLatin1(build::kExtensionBundleID));
  request->setExecutablePath(executablePath_);
  request->setDelegate(answers_);
  sysext::ExtensionManager::shared().submitRequest(std::move(request));
}

// Holds one watch at a time: assigning a new one destroys the one before.
void ExtensionInstaller::watchPendingChange(qint64 waitingProcess) {
  pending_ = std::make_unique<sysext::PendingChangeWatch>(
      sysext::ExtensionManager::unitName(QString::fromLatin1(build::kExtensionBundleID)), waitingProcess, [this] {
        setStatus({InstallerStatus::Kind::done, {}, {}});
        pending_.reset();
      });
}

void ExtensionInstaller::setStatus(const InstallerStatus& status) {
  // An equal status emits nothing, so a repeated answer does not disturb observers. Arguments
  // count too: replacing with other versions is a change.
  if (status == status_) return;
  status_ = status;
  emit statusChanged(status_.english());
}

namespace {

// Must match the context literals below and the class's qualified name, under which the header's
// QT_TR_NOOP texts are filed; with a mismatch the lookup falls back to English.
constexpr const char* kContext = "tamberlo::camera::ExtensionInstaller";
constexpr const char* kNotChecked = QT_TRANSLATE_NOOP("tamberlo::camera::ExtensionInstaller", "Not checked");
constexpr const char* kRequestingInstall =
    QT_TRANSLATE_NOOP("tamberlo::camera::ExtensionInstaller", "Requesting install…");
constexpr const char* kRequestingRemoval =
    QT_TRANSLATE_NOOP("tamberlo::camera::ExtensionInstaller", "Requesting removal…");
constexpr const char* kDone = QT_TRANSLATE_NOOP("tamberlo::camera::ExtensionInstaller", "Done");
constexpr const char* kAfterRestart =
    QT_TRANSLATE_NOOP("tamberlo::camera::ExtensionInstaller", "Will finish after a restart");
constexpr const char* kFinished = QT_TRANSLATE_NOOP("tamberlo::camera::ExtensionInstaller", "Finished (%1)");

// One switch serves both languages, so log and window cannot differ in what they report.
QString wordsOf(const InstallerStatus& status, bool translated) {
  using Kind = InstallerStatus::Kind;
  const auto words = [translated](const char* source) {
    return translated ? QCoreApplication::translate(kContext, source) : QString::fromUtf8(source);
  };
  switch (status.kind) {
    case Kind::notChecked: return words(kNotChecked);
    case Kind::requestingInstall: return words(kRequestingInstall);
    case Kind::requestingRemoval: return words(kRequestingRemoval);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the first version is
    // left as it is. Versions 1.2 and 1.3 give "Replacing 1.2 with 1.3…".
    case Kind::replacing: return words(ExtensionInstaller::kReplacing).arg(status.argument, status.second);
    case Kind::done: return words(kDone);
    case Kind::updateWhenIdle: return words(ExtensionInstaller::kUpdateWhenIdle);
    case Kind::stopWhenIdle: return words(ExtensionInstaller::kStopWhenIdle);
    case Kind::afterRestart: return words(kAfterRestart);
    case Kind::finished: return words(kFinished).arg(status.argument);
    case Kind::noUserSession: return words(ExtensionInstaller::kNoUserSession);
    case Kind::installFailed:
    case Kind::removalFailed: {
      // Joined, not formatted: systemctl's output in the words may itself hold "%1".
      QString failure = status.argument;
      // Adds a full stop only where none ends the text, so "Unit not found" and "Unit not found."
      // both read as one sentence before the next step.
      if (!failure.endsWith(QLatin1Char('.'))) failure += QLatin1Char('.');
      return failure + QLatin1Char(' ') +
             words(status.kind == Kind::installFailed ? ExtensionInstaller::kInstallNextStep
                                                      : ExtensionInstaller::kRemoveNextStep);
    }
  }
  return {};
}

}  // namespace

QString InstallerStatus::english() const { return wordsOf(*this, false); }

QString InstallerStatus::shown() const { return wordsOf(*this, true); }

}  // namespace tamberlo::camera
