/*
 * Keeps the last probe of the loopback module in state_, from which status() and canLoad() answer.
 * A timer drives refresh() to replace it, while load() holds a running call in loading_, which
 * doubles as the busy flag.
 */
#include "app/camera/loopback_setup.h"

#include "app/app_log.h"
#include "platform/sysext/loopback_load_call.h"

namespace tamberlo::camera {
namespace {

constexpr int kPollIntervalMs = 3000;

}  // namespace

// module_ is declared before state_, so it already exists when this first probe runs.
LoopbackSetup::LoopbackSetup(QObject* parent) : QObject(parent), state_(module_.probe()) {
  poll_.setInterval(kPollIntervalMs);
  connect(&poll_, &QTimer::timeout, this, &LoopbackSetup::refresh);
  poll_.start();
}

// Defined here because unique_ptr needs the complete LoopbackLoadCall to delete it.
LoopbackSetup::~LoopbackSetup() = default;

QString LoopbackSetup::status() const {
  using Kind = sysext::LoopbackState::Kind;
  if (loading_) return tr(kLoading);
  switch (state_.kind) {
    case Kind::Ready:
      return tr(kReady).arg(state_.devicePath);
    case Kind::NotLoaded:
      return failure_.isEmpty() ? tr(kNotSetUp) : tr(kLoadFailed).arg(failure_);
    case Kind::LoadedWithoutCamera:
      return tr(kOtherDevices);
    case Kind::NotInstalled:
      break;
  }
  return tr(kNotInstalled);
}

bool LoopbackSetup::canLoad() const { return !loading_ && state_.kind == sysext::LoopbackState::Kind::NotLoaded; }

void LoopbackSetup::load() {
  if (!canLoad()) return;
  failure_.clear();
  loading_ = std::make_unique<sysext::LoopbackLoadCall>([this](const sysext::LoopbackLoadOutcome& outcome) {
    if (outcome.kind == sysext::LoopbackLoadOutcome::Kind::Failed) {
      app::appLogger("installer").error("loading v4l2loopback failed: %s", qUtf8Printable(outcome.message));
      failure_ = outcome.message;
    }
    // Destroyed from the event loop, not inside its own answer.
    QTimer::singleShot(0, this, [this] {
      loading_.reset();
      refresh();
      // Needed even after refresh(), which stays silent if the state is the same, while clearing
      // loading_ has already altered status().
      emit changed();
    });
  });
  emit changed();
}

void LoopbackSetup::refresh() {
  const sysext::LoopbackState now = module_.probe();
  // Returning here keeps failure_, so the reason for a failed load outlasts later polls that find
  // the module still not loaded.
  if (now == state_) return;
  state_ = now;
  failure_.clear();
  emit changed();
}

}  // namespace tamberlo::camera
