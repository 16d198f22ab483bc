// Child processes for tests, always with time-outs: a program that will not end is killed, and
// nothing a test starts outlives it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace tamberlo::testing {

// The test's own environment with `changes` ("NAME=value") in place of, or beside, its entries.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// A program searched in PATH; true when it exists.
bool programExists(const std::string& name);

// A running program. Its standard input is /dev/null and its standard output and error both go
// to one file. It runs in its own process group, so that stopping it also stops whatever it
// started. Destroying it stops it (stop()).
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts at once with the test's environment plus `environmentChanges`; running() says whether
  // it started.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges,
               const std::string& outputPath, std::optional<unsigned> maxOpenFiles = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path, or a name searched in PATH) with exactly `environment`;
  // `maxOpenFiles` sets both its soft and hard descriptor limits. The error says why not.
  Result<void> start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const std::string& outputPath, std::optional<unsigned> maxOpenFiles = std::nullopt);

  pid_t pid() const { return pid_; }
  bool running();
  // The wait status (as waitpid gives it) once it has ended; absent while it still runs when
  // `timeout` has passed.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends `sig` to the program itself.
  void signal(int sig);
  // SIGTERM to its process group, then SIGKILL after `grace`; always reaps. The wait status, or
  // absent when it had to be killed.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
  // All it has written so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outputPath_;
};

// Runs a program to its end (killed after `timeout`) with exactly `environment`; its exit code
// (-1 when it was killed or died of a signal), with what it printed in `output`.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::milliseconds timeout, std::string* output);

// Runs a shell command; its standard output, or nothing when it exits non-zero.
std::optional<std::string> runCommand(const std::string& command);
// `text` as one word of a shell command.
std::string shellQuote(const std::string& text);

std::string readFile(const std::string& path);

}  // namespace tamberlo::testing
