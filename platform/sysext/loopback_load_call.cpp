/*
 * Runs pkexec as a child process and turns its end into one LoopbackLoadOutcome. The constructor
 * connects the process's end, a failed start and the time-out before it starts the process. These,
 * and a missing pkexec, all meet in report(), where the first answer wins and later ones are
 * dropped. The answer is posted with context_ as receiver, so destroying the call also cancels an
 * answer still on its way.
 */
#include "platform/sysext/loopback_load_call.h"

#include <QStandardPaths>

#include "platform/sysext/loopback_module.h"

namespace tamberlo::sysext {
namespace {

// pkexec's own exit statuses: 126 the dialog was dismissed, 127 not authorized (or no agent).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

QString lastLine(const QString& text) {
  // Trimming first keeps a closing newline from making the last line empty: "a\nb\n" gives "b".
  const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
  return lines.isEmpty() ? QString() : lines.last().trimmed();
}

}  // namespace

LoopbackLoadCall::LoopbackLoadCall(Done done, std::chrono::milliseconds timeout) : done_(std::move(done)) {
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    report({LoopbackLoadOutcome::Kind::Failed, QStringLiteral("pkexec was not found (package pkexec)")});
    return;
  }
  QObject::connect(&process_, &QProcess::finished, &context_, [this](int exitCode, QProcess::ExitStatus exitStatus) {
    const QString complaint = lastLine(QString::fromLocal8Bit(process_.readAllStandardError()));
    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
      report({LoopbackLoadOutcome::Kind::Loaded, {}});
    } else if (exitStatus == QProcess::NormalExit && (exitCode == kPkexecDismissed || exitCode == kPkexecNotAuthorized)) {
      report({LoopbackLoadOutcome::Kind::NotAuthorized, complaint});
    } else {
      report({LoopbackLoadOutcome::Kind::Failed,
              complaint.isEmpty() ? QStringLiteral("modprobe ended with exit status %1").arg(exitCode) : complaint});
    }
  });
  QObject::connect(&process_, &QProcess::errorOccurred, &context_, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) report({LoopbackLoadOutcome::Kind::Failed, process_.errorString()});
  });
  timeout_.setSingleShot(true);
  QObject::connect(&timeout_, &QTimer::timeout, &context_,
                   [this] { report({LoopbackLoadOutcome::Kind::Failed, QStringLiteral("pkexec did not answer in time")}); });
  process_.setStandardInputFile(QProcess::nullDevice());
  timeout_.start(timeout);
  process_.start(pkexec, LoopbackModule::loadCommand());
}

LoopbackLoadCall::~LoopbackLoadCall() {
  // Disconnected before the kill, so that the end of the process does not call report() during
  // destruction.
  QObject::disconnect(&process_, nullptr, &context_, nullptr);
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

void LoopbackLoadCall::report(LoopbackLoadOutcome outcome) {
  if (reported_) return;
  reported_ = true;
  timeout_.stop();
  // After a time-out pkexec may still run; the finished signal that this kill causes finds
  // reported_ set and is ignored.
  if (process_.state() != QProcess::NotRunning) process_.kill();
  // From the event loop: `done` may destroy this call.
  QTimer::singleShot(0, &context_, [this, outcome = std::move(outcome)] {
    // Moved to a local so that the function outlives this object when it destroys it.
    Done done = std::move(done_);
    done(outcome);
  });
}

}  // namespace tamberlo::sysext
