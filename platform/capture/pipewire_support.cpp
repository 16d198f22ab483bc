/*
 * Helpers for the code that talks to PipeWire: library start-up, property lists as maps, and the
 * logger.
 */
#include "platform/capture/pipewire_support.h"

#include <pipewire/pipewire.h>

#include <mutex>

namespace tamberlo::capture {

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Copies the strings, so the map outlives the dict; null gives an empty map.
std::map<std::string, std::string> propertiesOf(const spa_dict* dict) {
  std::map<std::string, std::string> properties;
  if (!dict) return properties;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key && item->value) properties[item->key] = item->value;
  }
  return properties;
}

const log::Logger& pipeWireLogger() { return log::appLogger("capture"); }

}  // namespace tamberlo::capture
