// Loads the v4l2loopback module now: `pkexec` (found on PATH, as systemctl is) runs
// LoopbackModule::loadCommand() as root once the desktop's authentication agent has the person's
// password. Nothing but those fixed words reaches the command line.
//
// Threads: made, used and destroyed on one thread with a running Qt event loop (the main thread);
// the process is never waited on. The answer reaches `done` exactly once, from the event loop and
// never inside the constructor, unless the call is destroyed first (which kills pkexec).
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tamberlo::sysext {

struct LoopbackLoadOutcome {
  enum class Kind {
    Loaded,
    // The person dismissed the password dialog, or was not allowed (pkexec's 126 and 127).
    NotAuthorized,
    // pkexec missing or not started, modprobe refused, or no answer in time; `message` says which.
    Failed,
  };
  Kind kind = Kind::Loaded;
  QString message;
};

class LoopbackLoadCall {
 public:
  using Done = std::function<void(const LoopbackLoadOutcome&)>;

  // The time-out leaves the person a few minutes to type the password.
  explicit LoopbackLoadCall(Done done, std::chrono::milliseconds timeout = std::chrono::minutes(5));
  ~LoopbackLoadCall();
  LoopbackLoadCall(const LoopbackLoadCall&) = delete;
  LoopbackLoadCall& operator=(const LoopbackLoadCall&) = delete;

 private:
  void report(LoopbackLoadOutcome outcome);

  Done done_;
  QObject context_;
  QProcess process_;
  QTimer timeout_;
  bool reported_ = false;
};

}  // namespace tamberlo::sysext
