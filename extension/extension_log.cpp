#include "extension/extension_log.h"

#include <cstdio>
#include <cstdlib>

#include "tamberlo/build_config.h"

namespace tamberlo::extension {

const log::Logger& cameraLog() {
  static const log::Logger* logger = new log::Logger(build::kExtensionBundleID, "camera");
  return *logger;
}

void fatalError(const std::string& message) {
  cameraLog().error("%s", message.c_str());
  std::fprintf(stderr, "tamberlo-camera-extension: fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tamberlo::extension
