// The system log: a subsystem and a category per logger, three levels, printf-style formats.
//
// "s" in a format is an unredacted string argument (everything is unredacted here, so
// it reads as a plain "%s"). Lines go to the systemd journal when one is listening, else to
// stderr; TAMBERLO_LOG=stderr forces stderr. Tests can install a capture hook that receives
// every line as well. Safe to call from any thread.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

#define TAMBERLO_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))

namespace tamberlo::log {

enum class Level { Default, Info, Error };

struct Record {
  std::string subsystem;
  std::string category;
  Level level = Level::Default;
  std::string message;
};

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  // Argument 1 is the implicit `this`, so the format is argument 2 or 3.
  void log(Level level, const char* format, ...) const TAMBERLO_PRINTF_FORMAT(3, 4);
  void info(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);
  void error(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);
  // Default level.
  void notice(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void vlog(Level level, const char* format, va_list args) const;
  std::string subsystem_;
  std::string category_;
};

// Rewrites "s" and the like to plain conversions.
std::string plainFormat(const char* format);

using CaptureHook = std::function<void(const Record&)>;
// Installs a hook that sees every line (pass nullptr to remove). Returns the previous hook.
CaptureHook setCaptureHook(CaptureHook hook);

}  // namespace tamberlo::log

