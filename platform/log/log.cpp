/*
 * Turns a printf-style call into one line for the journal or stderr, then hands the same line as a
 * Record to the capture hook if one is installed. The level methods and log() gather their
 * arguments and end in vlog(), which checks the level before it formats anything. The environment
 * is read on first use and the answers stay in function-local statics, so later changes to the
 * variables have no effect. The hook is shared by all loggers and guarded by hookMutex.
 */
#include "platform/log/log.h"

#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>
#include <map>
#include <mutex>
#include <vector>

#include "tamberlo/build_config.h"

#ifdef TAMBERLO_HAVE_JOURNAL
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

namespace tamberlo::log {
namespace {

std::mutex hookMutex;
// Hold hookMutex for as long as the returned reference is in use. The object is never deleted, so
// a line logged during static destruction still finds it.
CaptureHook& hook() {
  static CaptureHook* h = new CaptureHook();
  return *h;
}

// The first call settles the answer for the process: a journal socket that appears later is not
// noticed.
bool journalListening() {
  static const bool listening = [] {
    const char* forced = std::getenv("TAMBERLO_LOG");
    if (forced && std::strcmp(forced, "stderr") == 0) return false;
    struct stat st {};
    return stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
  }();
  return listening;
}

// Least to most severe, so that a threshold is a comparison.
int severity(Level level) {
  // The enumerators are not declared in this order (Default comes first, Debug last), so their own
  // values must not be compared.
  switch (level) {
    case Level::Debug: return 0;
    case Level::Info: return 1;
    case Level::Default: return 2;
    case Level::Warning: return 3;
    case Level::Error: return 4;
  }
  return 2;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Default: break;
  }
  return "default";
}

Level levelFromEnvironment() {
  const char* wanted = std::getenv("TAMBERLO_LOG_LEVEL");
  if (!wanted) return Level::Info;
  const std::pair<const char*, Level> names[] = {{"debug", Level::Debug},     {"info", Level::Info},
                                                 {"notice", Level::Default},  {"default", Level::Default},
                                                 {"warning", Level::Warning}, {"error", Level::Error}};
  // Case does not matter, so "WARNING" matches too.
  for (const auto& [name, level] : names)
    if (strcasecmp(wanted, name) == 0) return level;
  return Level::Info;
}

#ifdef TAMBERLO_HAVE_JOURNAL
int journalPriority(Level level) {
  switch (level) {
    case Level::Debug: return LOG_DEBUG;
    case Level::Info: return LOG_INFO;
    case Level::Warning: return LOG_WARNING;
    case Level::Error: return LOG_ERR;
    case Level::Default: break;
  }
  return LOG_NOTICE;
}
#endif

}  // namespace

Level threshold() {
  static const Level least = levelFromEnvironment();
  return least;
}

// With the threshold at Info (1), Debug (0) is dropped and Default (2) is written.
bool enabled(Level level) { return severity(level) >= severity(threshold()); }

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::string formatted(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // This pass only measures. It walks a copy because a va_list cannot be walked twice, and the
  // second pass needs args untouched.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One byte more than the length, for the terminator: "hello" needs 6. A negative result, which
  // means a formatting error, ends as an empty string.
  std::vector<char> text(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
  if (needed > 0) std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data());
}

void Logger::vlog(Level level, const char* format, va_list args) const {
  if (!enabled(level)) return;
  Record record{subsystem_, category_, level, formatted(format, args)};

#ifdef TAMBERLO_HAVE_JOURNAL
  if (journalListening()) {
    // Each field is a format followed by its argument, and the null pointer must stay last, as it
    // ends the list.
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", journalPriority(level), "TAMBERLO_SUBSYSTEM=%s",
                    subsystem_.c_str(), "TAMBERLO_CATEGORY=%s", category_.c_str(), nullptr);
  } else
#endif
  {
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem_.c_str(), category_.c_str(), levelName(level),
                 record.message.c_str());
  }

  // The hook is copied under the lock and called outside it, so a hook may itself log or call
  // setCaptureHook() without deadlock. A call already under way can therefore still finish after
  // the hook was replaced.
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
TAMBERLO_LOG_AT(debug, Level::Debug)
TAMBERLO_LOG_AT(info, Level::Info)
TAMBERLO_LOG_AT(notice, Level::Default)
TAMBERLO_LOG_AT(warning, Level::Warning)
TAMBERLO_LOG_AT(error, Level::Error)
#undef TAMBERLO_LOG_AT

const Logger& appLogger(const char* category) {
  static std::mutex mutex;
  static auto* loggers = new std::map<std::string, Logger>();
  std::lock_guard lock(mutex);
  const std::string subsystem = *build::kAppBundleID ? build::kAppBundleID : "Tamberlo";
  auto it = loggers->find(category);
  // Inserting into a std::map leaves its other elements in place, so references returned earlier
  // stay valid.
  if (it == loggers->end()) it = loggers->emplace(category, Logger(subsystem, category)).first;
  return it->second;
}

const Logger& extensionLogger() {
  static const Logger* logger = new Logger(build::kExtensionBundleID, "camera");
  return *logger;
}

CaptureHook setCaptureHook(CaptureHook newHook) {
  std::lock_guard lock(hookMutex);
  CaptureHook previous = std::move(hook());
  hook() = std::move(newHook);
  return previous;
}

}  // namespace tamberlo::log
