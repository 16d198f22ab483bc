/*
 * Formats a state as text, with the count only for the kinds that carry one.
 */
#include "app/recording/recorder_state.h"

namespace tamberlo::recording {

QString RecorderState::description() const {
  switch (kind_) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::startingIn: return QStringLiteral("startingIn(%1)").arg(count_);
    case Kind::stillIn: return QStringLiteral("stillIn(%1)").arg(count_);
    case Kind::recording: return QStringLiteral("recording(%1)").arg(count_);
    case Kind::finishing: return QStringLiteral("finishing");
  }
  // Only a value outside Kind gets here, and yields a null string.
  return {};
}

}  // namespace tamberlo::recording
