// The application's loggers: its bundle identifier as subsystem, one category each. It sits
// below every subsystem, so models, recorders and the window all log the same way without
// reaching into one another.
#pragma once

#include "platform/log/log.h"

namespace tamberlo::app {

// Categories in use: "library", "feeder", "installer", "loop", "shell".
inline const log::Logger& appLogger(const char* category) { return log::appLogger(category); }

}  // namespace tamberlo::app
