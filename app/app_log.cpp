/*
 * Hands out one logger per category, made on first request and kept in a map under a lock, so
 * threads may ask at once.
 */
#include "app/app_log.h"

#include <map>
#include <mutex>
#include <string>

#include "tamberlo/build_config.h"

namespace tamberlo::app {

const log::Logger& appLogger(const char* category) {
  static std::mutex mutex;
  // Never deleted: the returned references stay valid through program exit, and inserting moves no
  // existing map entry.
  static auto* loggers = new std::map<std::string, log::Logger>();
  std::lock_guard lock(mutex);
  const std::string subsystem = *build::kAppBundleID ? build::kAppBundleID : "Tamberlo";
  auto it = loggers->find(category);
  if (it == loggers->end()) it = loggers->emplace(category, log::Logger(subsystem, category)).first;
  return it->second;
}

}  // namespace tamberlo::app
