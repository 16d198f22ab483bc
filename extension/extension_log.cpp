/*
 * Lends out the shared extension logger and ends the process through abort(), which runs no
 * destructors, once the message is flushed.
 */
#include "extension/extension_log.h"

#include <cstdio>
#include <cstdlib>


namespace tamberlo::extension {

const log::Logger& cameraLog() { return log::extensionLogger(); }

void fatalError(const std::string& message) {
  cameraLog().error("%s", message.c_str());
  std::fprintf(stderr, "tamberlo-camera-extension: fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tamberlo::extension
