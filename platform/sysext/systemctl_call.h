// One `systemctl --user ...` call, run without a shell from the systemctl found on PATH, with
// a time-out. Main thread (any thread with a Qt event loop): the outcome is handed to `done`
// exactly once, from that thread's event loop, unless the call is destroyed first.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tamberlo::sysext {

struct SystemctlOutcome {
  enum class Kind {
    Succeeded,
    // No user service manager to talk to (no user session, no bus): nothing was done.
    Unreachable,
    // systemctl ran and said no; `exitStatus` and `message` (its first line of complaint).
    Refused,
    // systemctl could not be run, crashed or did not answer; `error` is a negated errno.
    NotRun,
  };
  Kind kind = Kind::Succeeded;
  int exitStatus = 0;
  int error = 0;
  QString message;
};

class SystemctlCall {
 public:
  using Done = std::function<void(const SystemctlOutcome&)>;

  SystemctlCall(const QStringList& arguments, Done done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~SystemctlCall();
  SystemctlCall(const SystemctlCall&) = delete;
  SystemctlCall& operator=(const SystemctlCall&) = delete;

  // The whole command line as a person would type it, for descriptions.
  QString commandLine() const;

 private:
  void report(const SystemctlOutcome& outcome);

  QStringList arguments_;
  Done done_;
  QObject context_;
  QProcess process_;
  QTimer timeout_;
  bool reported_ = false;
};

}  // namespace tamberlo::sysext
