#include "platform/sysext/systemctl_call.h"

#include <QStandardPaths>

#include <cerrno>

namespace tamberlo::sysext {
namespace {

// systemctl has no exit status of its own for "no manager to talk to"; it exits 1 and says
// "Failed to connect to bus: ..." (systemd 252) or "Failed to connect to user scope bus via
// local transport: ..." (later releases). Both begin alike.
bool saysUnreachable(const QString& text) {
  return text.contains(QLatin1String("Failed to connect to"), Qt::CaseInsensitive);
}

QString firstLine(const QString& text) {
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (!line.trimmed().isEmpty()) return line.trimmed();
  }
  return {};
}

}  // namespace

SystemctlCall::SystemctlCall(const QStringList& arguments, Done done,
                             std::chrono::milliseconds timeout)
    : arguments_(QStringList{QStringLiteral("--user")} + arguments), done_(std::move(done)) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
  if (program.isEmpty()) {
    report(posixError(ENOENT, "systemctl was not found on PATH"));
    return;
  }
  QObject::connect(&process_, &QProcess::finished, &context_,
                   [this](int exitCode, QProcess::ExitStatus exitStatus) {
                     const QString complaint = QString::fromLocal8Bit(process_.readAllStandardError());
                     const QString output = QString::fromLocal8Bit(process_.readAllStandardOutput());
                     if (exitStatus == QProcess::CrashExit) {
                       const QString words = QStringLiteral("%1 ended abnormally").arg(commandLine());
                       report(posixError(ECHILD, words.toStdString()));
                     } else if (exitCode == 0) {
                       report(SystemctlOutcome{SystemctlOutcome::Kind::Succeeded, 0, {}, output});
                     } else if (saysUnreachable(complaint)) {
                       report(SystemctlOutcome{SystemctlOutcome::Kind::Unreachable, exitCode, firstLine(complaint), output});
                     } else {
                       report(SystemctlOutcome{SystemctlOutcome::Kind::Refused, exitCode, firstLine(complaint), output});
                     }
                   });
  QObject::connect(&process_, &QProcess::errorOccurred, &context_, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      report(posixError(ENOEXEC, QStringLiteral("%1 could not be started: %2")
                                     .arg(commandLine(), process_.errorString())
                                     .toStdString()));
    }
  });
  timeout_.setSingleShot(true);
  QObject::connect(&timeout_, &QTimer::timeout, &context_, [this] {
    report(posixError(ETIMEDOUT, QStringLiteral("%1 did not answer in time").arg(commandLine()).toStdString()));
  });
  process_.setStandardInputFile(QProcess::nullDevice());
  timeout_.start(timeout);
  process_.start(program, arguments_);
}

SystemctlCall::~SystemctlCall() {
  // The context goes first so that nothing reports while the process is torn down.
  QObject::disconnect(&process_, nullptr, &context_, nullptr);
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

QString SystemctlCall::commandLine() const {
  return QStringLiteral("systemctl ") + arguments_.join(QLatin1Char(' '));
}

void SystemctlCall::report(Result<SystemctlOutcome> answer) {
  if (reported_) return;
  reported_ = true;
  timeout_.stop();
  if (process_.state() != QProcess::NotRunning) process_.kill();
  // Handed on from the event loop rather than from inside QProcess's own signal, because
  // `done` may destroy this call; nothing of it is touched afterwards.
  QTimer::singleShot(0, &context_, [this, answer = std::move(answer)] {
    Done done = std::move(done_);
    done(answer);
  });
}

}  // namespace tamberlo::sysext
