// The application's loggers: its bundle identifier as subsystem, one category each.
#pragma once

#include "platform/log/log.h"

namespace tamberlo::app {

// Categories in use: "library", "feeder", "loop".
const log::Logger& appLogger(const char* category);

}  // namespace tamberlo::app
