// The system log: a subsystem and a category per logger, five levels, printf-style formats.
//
// Lines go to the systemd journal when one is listening (at the journal priority of their level:
// debug, info, notice, warning, err), else to stderr; TAMBERLO_LOG=stderr forces stderr.
// TAMBERLO_LOG_LEVEL (debug, info, notice, warning or error; info when unset or unknown) is the
// least level that is written: lines below it cost one comparison and are never formatted. Tests
// can install a capture hook that receives every written line as well. Safe to call from any
// thread.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

#define TAMBERLO_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))

namespace tamberlo::log {

// Default is the journal's "notice": something worth seeing that is no problem.
enum class Level { Default, Info, Error, Warning, Debug };

// Whether lines at `level` are written (TAMBERLO_LOG_LEVEL, read once per process).
bool enabled(Level level);
// The least level written, for libraries with a log of their own to filter at their end.
Level threshold();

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
  void debug(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);
  void info(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);
  // Default level.
  void notice(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);
  void warning(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);
  void error(const char* format, ...) const TAMBERLO_PRINTF_FORMAT(2, 3);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void vlog(Level level, const char* format, va_list args) const;
  std::string subsystem_;
  std::string category_;
};

// Each program's loggers, made once per process: the application's, one per category with its
// bundle identifier as subsystem ("library", "feeder", "media", "ffmpeg", ...), and the camera
// extension's one (its bundle identifier, category "camera").
const Logger& appLogger(const char* category);
const Logger& extensionLogger();

// A printf-style format and its arguments as text; `args` is consumed.
std::string formatted(const char* format, va_list args);

using CaptureHook = std::function<void(const Record&)>;
// Installs a hook that sees every line (pass nullptr to remove). Returns the previous hook.
CaptureHook setCaptureHook(CaptureHook hook);

}  // namespace tamberlo::log

