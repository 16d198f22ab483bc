// The private PipeWire session of tests/support, under the names the output tests use.
#pragma once

#include "tests/support/pipewire_session.h"

namespace tamberlo::outputs::testing {

using tamberlo::testing::ChildProcess;
using tamberlo::testing::PipeWireSession;
using tamberlo::testing::programExists;
using tamberlo::testing::readFile;
using tamberlo::testing::runCommand;

}  // namespace tamberlo::outputs::testing
