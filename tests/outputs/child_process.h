// Child processes for the PipeWire tests, always with time-outs: a daemon that will not stop is
// killed, a command that hangs is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tamberlo::outputs::testing {

// A program searched in PATH; true when it exists.
bool programExists(const std::string& name);

// A running child; output (stdout and stderr) goes to `logPath`. Stopped when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (searched in PATH) with exactly `environment`. False with the reason.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& logPath, std::string* error);
  // SIGTERM, then SIGKILL after `grace`; always reaps. Returns the wait status (or -1).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
  // Waits at most `timeout` for the child to end by itself; kills it after that.
  // Returns its exit code, or -1 when it was killed or died of a signal.
  int wait(std::chrono::milliseconds timeout);
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end (killed after `timeout`); returns the exit code (-1 for killed) and
// fills `output` with what it printed.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::milliseconds timeout, std::string* output);

std::string readFile(const std::string& path);

}  // namespace tamberlo::outputs::testing
