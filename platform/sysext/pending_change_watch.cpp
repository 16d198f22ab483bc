/*
 * Polls the service's main process with a single-shot timer that is started again only after an
 * answer, so two systemctl calls never overlap. The first question comes one interval after
 * construction.
 */
#include "platform/sysext/pending_change_watch.h"

#include "platform/sysext/systemctl_call.h"

namespace tamberlo::sysext {
namespace {

constexpr int kCheckIntervalMs = 2000;

}  // namespace

PendingChangeWatch::PendingChangeWatch(const QString& unitName, qint64 waitingProcess, std::function<void()> done)
    : unit_(unitName), waiting_(waitingProcess), done_(std::move(done)) {
  timer_.setSingleShot(true);
  timer_.setInterval(kCheckIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { ask(); });
  timer_.start();
}

PendingChangeWatch::~PendingChangeWatch() = default;

void PendingChangeWatch::ask() {
  call_ = std::make_unique<SystemctlCall>(
      QStringList{QStringLiteral("show"), QStringLiteral("--property=MainPID"), QStringLiteral("--value"), unit_},
      [this](const Result<SystemctlOutcome>& answer) {
        // The timer is not started again and `done` is not called.
        if (!answer || answer->kind != SystemctlOutcome::Kind::Succeeded) return;  // nobody to ask: the watch ends
        bool ok = false;
        const qint64 running = answer->output.trimmed().toLongLong(&ok);
        // With 4120 waiting, the answer 4120 means another round; another process number, or 0 for
        // a stopped service, ends the watch.
        if (ok && running == waiting_) {
          timer_.start();
          return;
        }
        // From the event loop: `done` may destroy this watch.
        QTimer::singleShot(0, &context_, [this] {
          if (auto done = std::move(done_)) done();
        });
      });
}

}  // namespace tamberlo::sysext
