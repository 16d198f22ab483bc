// Small things the capture layer's PipeWire clients share. Internal to platform/capture.
#pragma once

#include <spa/utils/dict.h>

#include <map>
#include <string>

#include "platform/log/log.h"

namespace tamberlo::capture {

// pw_init, once per process, from whichever thread comes first.
void initPipeWire();

std::map<std::string, std::string> propertiesOf(const spa_dict* dict);

// The "capture" category.
const log::Logger& pipeWireLogger();

}  // namespace tamberlo::capture
