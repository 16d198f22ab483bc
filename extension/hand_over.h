// Ending the extension without taking the camera from a call: a request to update or to stop is
// held until no application reads the camera, and only then does the program end, with the exit
// status that tells the service manager whether to start it again (see shared/service_handover.h).
//
// HandOver decides; ServiceNotifier tells the service manager what the program is doing (ready,
// waiting, stopping); ProgramWatch notices that the program's file was replaced on disk (a package
// upgrade), which counts as a request to update. The readers are counted by the caller (the frame
// pump's client count covers the camera service's clients, PipeWire links and loopback readers).
//
// Threads: all three belong to the extension's main thread.
// Failures: none is reported. A notifier without a service manager (no NOTIFY_SOCKET) sends
// nothing; a program file that cannot be looked at counts as unchanged.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tamberlo::extension {

class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET now.
  ServiceNotifier();
  // Whether a service manager supervises this process (and would start it again).
  bool supervised() const { return !address_.empty(); }
  // One sd_notify message such as "READY=1\nSTATUS=...".
  void notify(const std::string& message) const;

 private:
  std::string address_;
};

class HandOver {
 public:
  enum class Request { Update, Stop };

  explicit HandOver(const ServiceNotifier& notifier) : notifier_(notifier) {}

  // The later request replaces an earlier one. `why` goes to the log.
  void request(Request request, const char* why);
  bool pending() const { return pending_.has_value(); }
  // The exit status to end with now, when a request waits and `readers` is 0; absent otherwise.
  std::optional<int> exitStatusWhenIdle(long long readers);

 private:
  const ServiceNotifier& notifier_;
  std::optional<Request> pending_;
  bool waitingLogged_ = false;
};

class ProgramWatch {
 public:
  // Remembers the file the running program was started from (/proc/self/exe).
  static ProgramWatch ofThisProcess();
  enum class Change { None, Replaced, Removed };
  // Compares the file now at the program's path with the running one. A change is reported only
  // once it was seen twice in a row the same way, so a file being copied into place is not taken
  // for the new program; after that, None again until the file changes once more.
  Change check();
  const std::string& path() const { return path_; }

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    bool operator==(const Identity&) const = default;
  };
  static std::optional<Identity> identityOf(const std::string& path);

  std::string path_;
  // The file taken for the program: at first the running one, later the last change reported
  // (an empty inner value: no file). Unset when the running program could not be looked at.
  std::optional<std::optional<Identity>> accepted_;
  // A change seen once, waiting to be seen alike a second time.
  std::optional<std::optional<Identity>> candidate_;
};

}  // namespace tamberlo::extension
