// One `systemctl --user ...` call, run without a shell from the systemctl found on PATH, with
// a time-out.
//
// Threads: made, used and destroyed on one thread with a running Qt event loop (the main thread).
// The answer is handed to `done` exactly once, from that thread's event loop and never inside the
// constructor, unless the call is destroyed first; `done` may destroy the call.
//
// Answers: a SystemctlOutcome when systemctl ran to its end, whatever it said; an Error when it
// could not be run, ended abnormally or did not answer in time, whose code is the errno (posix
// domain) that best names it (ENOENT not on PATH, ENOEXEC could not start, ECHILD ended
// abnormally, ETIMEDOUT no answer) and whose words name the command line. A caller that fails on
// what systemctl said makes its Error with unitManagerError.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

#include "platform/base/error.h"

namespace tamberlo::sysext {

// A refusal of systemctl: its exit status, in the unit-manager domain, with words of the caller's.
inline Error unitManagerError(int exitStatus, std::string words) {
  return Error{ErrorDomain::unitManager, exitStatus, std::move(words)};
}

// What systemctl said when it ran to its end.
struct SystemctlOutcome {
  enum class Kind {
    Succeeded,
    // No user service manager to talk to (no user session, no bus): nothing was done.
    Unreachable,
    // systemctl said no; `exitStatus` and `message` (its first line of complaint).
    Refused,
  };
  Kind kind = Kind::Succeeded;
  int exitStatus = 0;
  QString message;
  // What it printed on standard output (`show` answers there), whatever the kind.
  QString output;
};

class SystemctlCall {
 public:
  using Done = std::function<void(const Result<SystemctlOutcome>&)>;

  SystemctlCall(const QStringList& arguments, Done done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~SystemctlCall();
  SystemctlCall(const SystemctlCall&) = delete;
  SystemctlCall& operator=(const SystemctlCall&) = delete;

  // The whole command line as a person would type it, for descriptions.
  QString commandLine() const;

 private:
  void report(Result<SystemctlOutcome> answer);

  QStringList arguments_;
  Done done_;
  QObject context_;
  QProcess process_;
  QTimer timeout_;
  bool reported_ = false;
};

}  // namespace tamberlo::sysext
