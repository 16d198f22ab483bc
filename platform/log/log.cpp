#include "platform/log/log.h"

#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef TAMBERLO_HAVE_JOURNAL
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

namespace tamberlo::log {
namespace {

std::mutex hookMutex;
CaptureHook& hook() {
  static CaptureHook* h = new CaptureHook();
  return *h;
}

bool journalListening() {
  static const bool listening = [] {
    const char* forced = std::getenv("TAMBERLO_LOG");
    if (forced && std::strcmp(forced, "stderr") == 0) return false;
    struct stat st {};
    return stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
  }();
  return listening;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Info: return "info";
    case Level::Error: return "error";
    case Level::Default: break;
  }
  return "default";
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::vlog(Level level, const char* format, va_list args) const {
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
  if (needed > 0) std::vsnprintf(text.data(), text.size(), format, args);
  Record record{subsystem_, category_, level, std::string(text.data())};

#ifdef TAMBERLO_HAVE_JOURNAL
  if (journalListening()) {
    const int priority = level == Level::Error ? LOG_ERR : level == Level::Info ? LOG_INFO : LOG_NOTICE;
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", priority, "TAMBERLO_SUBSYSTEM=%s",
                    subsystem_.c_str(), "TAMBERLO_CATEGORY=%s", category_.c_str(), nullptr);
  } else
#endif
  {
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem_.c_str(), category_.c_str(), levelName(level),
                 record.message.c_str());
  }

  CaptureHook current;
  {
    std::lock_guard lock(hookMutex);
    current = hook();
  }
  if (current) current(record);
}

void Logger::log(Level level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  vlog(level, format, args);
  va_end(args);
}

#define TAMBERLO_LOG_AT(name, lvl)                  \
  void Logger::name(const char* format, ...) const { \
    va_list args;                                    \
    va_start(args, format);                          \
    vlog(lvl, format, args);                         \
    va_end(args);                                    \
  }
TAMBERLO_LOG_AT(info, Level::Info)
TAMBERLO_LOG_AT(error, Level::Error)
TAMBERLO_LOG_AT(notice, Level::Default)
#undef TAMBERLO_LOG_AT

CaptureHook setCaptureHook(CaptureHook newHook) {
  std::lock_guard lock(hookMutex);
  CaptureHook previous = std::move(hook());
  hook() = std::move(newHook);
  return previous;
}

}  // namespace tamberlo::log
