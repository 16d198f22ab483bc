#include "platform/sysext/pending_change_watch.h"

#include "platform/sysext/systemctl_call.h"
#include "shared/service_handover.h"

namespace tamberlo::sysext {
namespace {

constexpr int kCheckIntervalMs = 2000;

bool saysItWaits(const QString& statusText) {
  return statusText == QLatin1String(camera::kStatusUpdateWaiting) ||
         statusText == QLatin1String(camera::kStatusStopWaiting);
}

}  // namespace

PendingChangeWatch::PendingChangeWatch(const QString& unitName, std::function<void()> done)
    : unit_(unitName), done_(std::move(done)) {
  timer_.setSingleShot(true);
  timer_.setInterval(kCheckIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { ask(); });
  timer_.start();
}

PendingChangeWatch::~PendingChangeWatch() = default;

void PendingChangeWatch::ask() {
  call_ = std::make_unique<SystemctlCall>(
      QStringList{QStringLiteral("show"), QStringLiteral("--property=StatusText"), QStringLiteral("--value"), unit_},
      [this](const Result<SystemctlOutcome>& answer) {
        if (!answer || answer->kind != SystemctlOutcome::Kind::Succeeded) return;  // nobody to ask: the watch ends
        if (saysItWaits(answer->output.trimmed())) {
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
