// The extension's log channel (its bundle identifier, category "camera") and its fatal error.
#pragma once

#include <string>

#include "platform/log/log.h"

namespace tamberlo::extension {

const log::Logger& cameraLog();

// Logs the message at error level, writes it to stderr and ends the process abnormally: the
// extension cannot publish its camera.
[[noreturn]] void fatalError(const std::string& message);

}  // namespace tamberlo::extension
