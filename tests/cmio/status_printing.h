// GoogleTest shows a camera-service status by its words and number rather than as the bytes of
// an enum, so a failed comparison of statuses reads at once.
#pragma once

#include <ostream>

#include "platform/cmio/wire/cmio_types.h"

namespace tamberlo::cmio {

inline void PrintTo(ServiceStatus status, std::ostream* out) {
  *out << statusText(status) << " (" << static_cast<int>(status) << ")";
}

}  // namespace tamberlo::cmio
