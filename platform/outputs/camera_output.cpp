/*
 * Reads an output's on/off switch from the environment or the command line, using parseYesNo for
 * both.
 */
#include "platform/outputs/camera_output.h"

#include <cerrno>
#include <cstdlib>

#include "platform/base/yes_no.h"

namespace tamberlo::outputs {

std::optional<bool> switchFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  // An unreadable value gives the same empty result as an unset variable, so the caller's default
  // stands.
  return parseYesNo(value);
}

Result<bool> switchArgument(std::string_view name, const std::string& value) {
  if (const std::optional<bool> on = parseYesNo(value)) return *on;
  return posixError(EINVAL, std::string(name) + " takes YES or NO, not \"" + value + "\"");
}

}  // namespace tamberlo::outputs
