#include "platform/sysext/extension_manager.h"

#include "platform/sysext/systemctl_call.h"
#include "platform/sysext/user_unit.h"
#include "shared/service_handover.h"
#include "tamberlo/build_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <vector>

namespace tamberlo::sysext {
namespace {

struct KnownExtension {
  const char* bundleIdentifier;
  const char* program;
  const char* description;
};

const KnownExtension kKnownExtensions[] = {
    {build::kExtensionBundleID, "tamberlo-camera-extension", "Tamberlo virtual camera"},
};

const KnownExtension* findExtension(const QString& bundleIdentifier) {
  for (const KnownExtension& known : kKnownExtensions) {
    if (bundleIdentifier == QLatin1String(known.bundleIdentifier)) return &known;
  }
  return nullptr;
}


// How long an installer waits for a running extension to answer a request to end once idle: it
// ends, or says it waits, within milliseconds; a few seconds allow for a loaded machine.
constexpr int kAnswerChecks = 30;
constexpr std::chrono::milliseconds kAnswerCheckInterval{100};

struct Step {
  QStringList arguments;
  int toleratedStatus = 0;
};

}  // namespace

// One request from submission to its last answer. Owned by the manager; `ended` is called once.
class RequestRun {
 public:
  RequestRun(std::shared_ptr<Request> request, std::function<void()> ended)
      : request_(std::move(request)), ended_(std::move(ended)) {}

  void start() {
    extension_ = findExtension(request_->identifier());
    if (!extension_) {
      fail(posixError(ENOENT, QStringLiteral("No extension is known by the identifier \"%1\"")
                                  .arg(request_->identifier())
                                  .toStdString()));
      return;
    }
    unit_.emplace(QLatin1String(extension_->program) + QStringLiteral(".service"));
    if (request_->kind() == Request::Kind::Activation) {
      activate();
    } else {
      deactivate();
    }
  }

 private:
  // Asks the user's service manager first, before any file is written: without one, nothing
  // would start the extension now, and files left for a next login would only say "installed"
  // when nothing runs.
  void activate() {
    runSteps({{{QStringLiteral("show-environment")}}}, [this] { activateWithManager(); }, [this] { failNoSession(); });
  }

  void failNoSession() {
    fail(posixError(kNoUserSession, "No systemd user session"));
  }

  void activateWithManager() {
    const QString program = programPath();
    if (!QFileInfo(program).isFile() || !QFileInfo(program).isExecutable()) {
      const QString words = QStringLiteral("The extension's program %1 is missing or cannot be run").arg(program);
      fail(posixError(ENOENT, words.toStdString()));
      return;
    }
    const ExtensionProperties replacement{
        request_->identifier(),
        request_->bundleVersion().isEmpty() ? QString::fromLatin1(build::kVersion) : request_->bundleVersion()};

    if (const std::optional<QString> installed = unit_->installedVersion()) {
      // Without a delegate to ask, the request goes on: installing is what was asked for.
      if (auto delegate = request_->delegate()) {
        const ExtensionProperties existing{request_->identifier(), *installed};
        if (delegate->actionForReplacingExtension(*request_, existing, replacement) != ReplacementAction::Replace) {
          fail(posixError(ECANCELED, "The installed version was kept"));
          return;
        }
      }
    }
    if (const QString packaged = packagedUnitPath(program); !packaged.isEmpty()) {
      activatePackaged(packaged, program);
      return;
    }
    const UnitContent content{QLatin1String(extension_->description), program, replacement.bundleVersion};
    const Result<QString> text = UserUnit::render(content);
    const bool unitChanged = !text || !QFileInfo::exists(unit_->path()) || readUnitFile(unit_->path()) != *text;
    if (unitChanged) {
      if (Result<void> written = unit_->write(content); !written) {
        fail(written.error());
        return;
      }
    }
    // The manager answered a moment ago; should it be gone now, the unit stays for the next
    // login and the request says there is no session.
    enableAndStart(unitChanged, program, [this] { failNoSession(); });
  }

  // Makes the service manager read the unit, enable it and start it; `unreachable` runs when
  // there is no user manager to ask. Stopping the extension takes the camera away from every
  // application reading it (browsers do not come back by themselves), so a running extension is
  // never restarted here: when its unit or its program changed, or it waits to stop after a
  // removal, it is asked to give way once no application reads the camera, and the request
  // finishes saying whether that happened now or waits for the call to end. Otherwise starting is
  // enough, and a no-op for a running service.
  void enableAndStart(bool unitChanged, const QString& program, std::function<void()> unreachable) {
    const QString name = unit_->name();
    runSteps({{{QStringLiteral("daemon-reload")}}, {{QStringLiteral("enable"), name}}},
             [this, name, unitChanged, program, unreachable] {
               askService([this, name, unitChanged, program, unreachable](const ServiceState& service) {
                 const bool outOfDate = unitChanged || !runsProgram(service.mainPid, program) ||
                                        service.statusText == QLatin1String(camera::kStatusStopWaiting);
                 if (service.mainPid <= 0 || !outOfDate) {
                   runSteps({{{QStringLiteral("start"), name}}}, [this] { finish(kRequestCompleted); }, unreachable);
                   return;
                 }
                 askToEndWhenIdle(camera::kUpdateWhenIdleSignalName, service.mainPid,
                                  [this](RequestResult result) { finish(result); }, unreachable);
               });
             },
             unreachable);
  }

  struct ServiceState {
    pid_t mainPid = 0;  // 0 when it runs none or systemctl cannot say
    QString statusText;
  };

  void askService(std::function<void(const ServiceState&)> answered) {
    retired_.push_back(std::move(call_));
    call_ = std::make_unique<SystemctlCall>(
        QStringList{QStringLiteral("show"), QStringLiteral("--property=MainPID"), QStringLiteral("--property=StatusText"),
                    unit_->name()},
        [answered](const Result<SystemctlOutcome>& answer) {
          ServiceState state;
          if (answer && answer->kind == SystemctlOutcome::Kind::Succeeded) {
            for (const QString& line : answer->output.split(QLatin1Char('\n'))) {
              if (line.startsWith(QLatin1String("MainPID="))) {
                bool ok = false;
                const long long pid = line.mid(8).trimmed().toLongLong(&ok);
                state.mainPid = ok && pid > 0 ? static_cast<pid_t>(pid) : 0;
              } else if (line.startsWith(QLatin1String("StatusText="))) {
                state.statusText = line.mid(11).trimmed();
              }
            }
          }
          answered(state);
        });
  }

  // Sends the extension's main process `signalName` (an update or a stop once idle) through the
  // service manager, which only this user's programs may ask, then watches for its answer: the
  // process gone (or replaced by a new one), or its status saying that it waits for the readers
  // to leave. `then` hears kRequestCompleted for the former; kRequestWillCompleteWhenIdle for the
  // latter, with the waiting process recorded on the request.
  void askToEndWhenIdle(const char* signalName, pid_t mainPid, std::function<void(RequestResult)> then,
                        std::function<void()> unreachable) {
    const QString waitingText = QLatin1String(signalName) == QLatin1String(camera::kUpdateWhenIdleSignalName)
                                    ? QLatin1String(camera::kStatusUpdateWaiting)
                                    : QLatin1String(camera::kStatusStopWaiting);
    // A process that ended just before the signal leaves systemctl nothing to signal (exit 1).
    runSteps({{{QStringLiteral("kill"), QStringLiteral("--kill-whom=main"),
                QStringLiteral("--signal=%1").arg(QLatin1String(signalName)), unit_->name()},
               1}},
             [this, mainPid, waitingText, then = std::move(then)] {
               watchForAnswer(mainPid, waitingText, kAnswerChecks, [this, mainPid, then](bool ended) {
                 if (!ended) request_->setWaitingProcess(mainPid);
                 then(ended ? kRequestCompleted : kRequestWillCompleteWhenIdle);
               });
             },
             std::move(unreachable));
  }

  void watchForAnswer(pid_t mainPid, const QString& waitingText, int checksLeft, std::function<void(bool)> done) {
    askService([this, mainPid, waitingText, checksLeft, done](const ServiceState& service) {
      if (service.mainPid != mainPid) {
        done(true);
      } else if (service.statusText == waitingText) {
        done(false);
      } else if (checksLeft <= 1) {
        // An idle extension ends within milliseconds; one still there waits for its readers, but
        // cannot say so (started before its unit took notifications).
        done(false);
      } else {
        QTimer::singleShot(kAnswerCheckInterval, &context_, [this, mainPid, waitingText, checksLeft, done] {
          watchForAnswer(mainPid, waitingText, checksLeft - 1, done);
        });
      }
    });
  }

  // Whether the process runs the program file as it is now. Installing a new build or package
  // puts a new file in place (a running program cannot be written over), so a process started
  // from the old one runs an inode that is no longer the program's. When the process cannot be
  // looked at, it counts as the same: nothing shows it is out of date.
  static bool runsProgram(pid_t pid, const QString& program) {
    if (pid <= 0) return true;
    struct stat running {};
    struct stat current {};
    const QByteArray executable = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe");
    if (::stat(executable.constData(), &running) != 0) return true;
    if (::stat(QFile::encodeName(program).constData(), &current) != 0) return true;
    return running.st_dev == current.st_dev && running.st_ino == current.st_ino;
  }

  static QString readUnitFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // The extension's program: the request's, else the one beside this program.
  QString programPath() const {
    QString program = request_->executablePath();
    if (program.isEmpty()) program = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(extension_->program));
    return QFileInfo(program).absoluteFilePath();
  }

  // The unit that came with the programs (a Debian package puts it in /usr/lib/systemd/user),
  // beside the program's own prefix; empty when there is none.
  QString packagedUnitPath(const QString& program) const {
    const QString path = QFileInfo(program).dir().filePath(QStringLiteral("../lib/systemd/user/") + unit_->name());
    return QFileInfo(path).isFile() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : QString();
  }

  // With a packaged unit there is nothing to write: a unit of our own in the user's folder would
  // shadow the package's (and outlive its upgrades), so it goes, and the package's is enabled and
  // started for this user.
  void activatePackaged(const QString& packaged, const QString& program) {
    const bool shadowed = QFileInfo::exists(unit_->path());
    if (Result<void> removed = unit_->remove(); !removed) {
      fail(removed.error());
      return;
    }
    enableAndStart(shadowed, program, [this] { failNoSession(); });
  }

  // Removal never stops an extension that applications read: it is disabled at once, so it no
  // longer starts at login, and asked to stop once no application reads the camera.
  void deactivate() {
    const QString packaged = packagedUnitPath(programPath());
    const QString name = unit_->name();
    if (!QFileInfo::exists(unit_->path()) && !packaged.isEmpty()) {
      // The package's unit stays installed; this user's service stops and no longer starts.
      runSteps({{{QStringLiteral("disable"), name}}},
               [this] { stopWhenIdle([this](RequestResult result) { finish(result); }); },
               [this] { finish(kRequestWillCompleteAfterReboot); });
      return;
    }
    if (!QFileInfo::exists(unit_->path())) {
      // Nothing for the manager to disable; a leftover link is cleared quietly.
      if (Result<void> removed = unit_->remove(); !removed) {
        fail(removed.error());
      } else {
        finish(kRequestCompleted);
      }
      return;
    }
    // A running service outlives its unit file until it ends, and is not started again then.
    runSteps({{{QStringLiteral("disable"), name}}},
             [this] {
               stopWhenIdle([this](RequestResult result) {
                 if (Result<void> removed = unit_->remove(); !removed) {
                   fail(removed.error());
                   return;
                 }
                 runSteps({{{QStringLiteral("daemon-reload")}}}, [this, result] { finish(result); },
                          [this] { finish(kRequestWillCompleteAfterReboot); });
               });
             },
             [this] {
               if (Result<void> removed = unit_->remove(); !removed) {
                 fail(removed.error());
               } else {
                 finish(kRequestWillCompleteAfterReboot);
               }
             });
  }

  // Asks a running extension to stop once no application reads the camera; `then` hears whether
  // that happened now or waits. Without a manager to ask, nothing runs that could be stopped.
  void stopWhenIdle(std::function<void(RequestResult)> then) {
    askService([this, then](const ServiceState& service) {
      if (service.mainPid <= 0) {
        then(kRequestCompleted);
        return;
      }
      askToEndWhenIdle(camera::kStopWhenIdleSignalName, service.mainPid, then, [then] { then(kRequestCompleted); });
    });
  }

  // Runs the steps in order; a refusal or a call that could not run fails the request, the former
  // with systemctl's exit status as the code.
  void runSteps(std::vector<Step> steps, std::function<void()> allDone, std::function<void()> unreachable) {
    if (steps.empty()) {
      allDone();
      return;
    }
    const Step step = steps.front();
    steps.erase(steps.begin());
    auto previous = std::move(call_);  // still inside its answer; freed when this run ends
    retired_.push_back(std::move(previous));
    call_ = std::make_unique<SystemctlCall>(
        step.arguments, [this, step, steps, allDone, unreachable](const Result<SystemctlOutcome>& answer) {
          if (!answer) {
            fail(answer.error());
            return;
          }
          using Kind = SystemctlOutcome::Kind;
          const SystemctlOutcome& outcome = *answer;
          const bool tolerated = outcome.kind == Kind::Refused && outcome.exitStatus == step.toleratedStatus;
          if (outcome.kind == Kind::Succeeded || tolerated) {
            runSteps(steps, allDone, unreachable);
          } else if (outcome.kind == Kind::Unreachable) {
            unreachable();
          } else {
            const QString said = outcome.message.isEmpty()
                                     ? QStringLiteral("exit status %1").arg(outcome.exitStatus)
                                     : outcome.message;
            fail(unitManagerError(outcome.exitStatus,
                                  QStringLiteral("systemd would not %1: %2").arg(describe(step), said).toStdString()));
          }
        });
  }

  // What a step asks of the service manager, in words for a person.
  QString describe(const Step& step) const {
    const QString verb = step.arguments.value(0);
    if (verb == QLatin1String("daemon-reload")) return QStringLiteral("reload the user services");
    if (verb == QLatin1String("show-environment")) return QStringLiteral("answer");
    if (verb == QLatin1String("enable")) return QStringLiteral("enable the camera service");
    if (verb == QLatin1String("disable")) return QStringLiteral("disable the camera service");
    if (verb == QLatin1String("stop")) return QStringLiteral("stop the camera service");
    return QStringLiteral("%1 the camera service").arg(verb);  // start, restart
  }

  void finish(RequestResult result) {
    if (auto delegate = request_->delegate()) delegate->requestDidFinish(*request_, result);
    ended_();
  }

  void fail(const Error& error) {
    if (auto delegate = request_->delegate()) delegate->requestDidFail(*request_, error);
    ended_();
  }

  std::shared_ptr<Request> request_;
  std::function<void()> ended_;
  const KnownExtension* extension_ = nullptr;
  std::optional<UserUnit> unit_;
  std::unique_ptr<SystemctlCall> call_;
  std::vector<std::unique_ptr<SystemctlCall>> retired_;
  // Owns the timers between answer checks, so none fires once the run is gone.
  QObject context_;
};

ExtensionManager& ExtensionManager::shared() {
  // Never destroyed: it may hold a running systemctl call when the program ends, and tearing
  // that down after QCoreApplication is gone helps no one.
  static ExtensionManager* manager = new ExtensionManager;
  return *manager;
}

QString ExtensionManager::unitName(const QString& bundleIdentifier) {
  const KnownExtension* known = findExtension(bundleIdentifier);
  return known ? QLatin1String(known->program) + QStringLiteral(".service") : QString();
}

ExtensionManager::ExtensionManager() = default;
ExtensionManager::~ExtensionManager() = default;

void ExtensionManager::submitRequest(std::shared_ptr<Request> request) {
  waiting_.push_back(std::move(request));
  // Later, from the event loop, so that no answer comes inside this call.
  QTimer::singleShot(0, &context_, [this] { startNext(); });
}

void ExtensionManager::startNext() {
  if (running_ || waiting_.empty()) return;
  std::shared_ptr<Request> request = std::move(waiting_.front());
  waiting_.pop_front();
  running_ = std::make_unique<RequestRun>(std::move(request), [this] { runEnded(); });
  running_->start();
}

void ExtensionManager::runEnded() {
  // The run is still on the stack that called this; it is let go from the event loop.
  QTimer::singleShot(0, &context_, [this] {
    running_.reset();
    startNext();
  });
}

}  // namespace tamberlo::sysext
