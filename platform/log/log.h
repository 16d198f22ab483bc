// The system log: a subsystem and a category per logger, three levels, printf-style formats.
//
// "%{public}s" in a format is an unredacted string argument (everything is unredacted here, so
// it reads as a plain "%s"). Lines go to the systemd journal when one is listening, else to
// stderr; TAMBERLO_LOG=stderr forces stderr. Tests can install a capture hook that receives
// every line as well. Safe to call from any thread.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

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

  void log(Level level, const char* format, ...) const;
  void info(const char* format, ...) const;
  void error(const char* format, ...) const;
  // Default level.
  void notice(const char* format, ...) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void vlog(Level level, const char* format, va_list args) const;
  std::string subsystem_;
  std::string category_;
};

// Rewrites "%{public}s" and the like to plain conversions.
std::string plainFormat(const char* format);

using CaptureHook = std::function<void(const Record&)>;
// Installs a hook that sees every line (pass nullptr to remove). Returns the previous hook.
CaptureHook setCaptureHook(CaptureHook hook);

}  // namespace tamberlo::log

