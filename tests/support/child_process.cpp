/*
 * Runs other programs for tests, captures what they print and makes sure they end. A start
 * resolves the program, opens the output file, then forks into a new process group. From then on
 * the stored pid and exit status decide what the calls do: once a poll has reaped the child, the
 * status is kept and no further signal is sent. The blocking helper builds on this with a
 * temporary file, while the shell variant goes through a pipe instead.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tamberlo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The result points into the given strings, so they must outlive it and stay unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// "A=b=c" gives "A"; an entry without "=" is returned whole.
std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Resolved before fork, so the child does nothing between fork and exec that could allocate.
std::optional<std::string> programPath(const std::string& name) {
  // A name with a slash skips the PATH search and is not checked here, so a wrong one only shows
  // up as exit code 127 from the child.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Inherited entries whose name appears in the changes are dropped before the changes are appended,
// so with HOME=/a inherited, a change HOME=/b leaves one HOME entry.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || variableName(change) == variableName(entry);
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), changes.begin(), changes.end());
  return environment;
}

bool programExists(const std::string& name) { return programPath(name).has_value(); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges,
                           const std::string& outputPath, std::optional<unsigned> maxOpenFiles) {
  (void)start(argv, environmentWith(environmentChanges), outputPath, maxOpenFiles);
}

ChildProcess::~ChildProcess() { stop(); }

// The environment is passed on whole, not merged with the current one; callers who want to inherit
// use environmentWith first. Success means the fork worked, not that the program could be
// executed.
Result<void> ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                 const std::string& outputPath, std::optional<unsigned> maxOpenFiles) {
  if (argv.empty()) return posixError(EINVAL, "no program to start");
  const std::optional<std::string> program = programPath(argv[0]);
  if (!program) return posixError(ENOENT, "cannot start " + argv[0] + ": not found in PATH");
  // Close-on-exec applies to this descriptor only: the copies dup2 makes as 1 and 2 stay open in
  // the program.
  const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return errnoError("cannot open " + outputPath);
  auto args = pointers(argv);
  auto env = pointers(environment);
  outputPath_ = outputPath;
  status_.reset();
  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own lets stop() reach the program's children too without signalling the test.
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // The test may block signals on its threads; the program must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (maxOpenFiles) {
      const rlimit limit{*maxOpenFiles, *maxOpenFiles};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execve(program->c_str(), args.data(), env.data());
    _exit(127);
  }
  // Saved first because close() may overwrite errno.
  const int forkError = errno;
  close(out);
  if (pid_ < 0) return errnoError("cannot start " + argv[0], forkError);
  // Also set here, so a stop() right after start() reaches the group even before the child ran.
  setpgid(pid_, pid_);
  return {};
}

bool ChildProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_ && pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      break;
    }
    // The deadline is checked after polling, so even a zero timeout looks at the child once.
    if (done < 0 || Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ChildProcess::signal(int sig) {
  // A reaped pid may already belong to another process, hence the status check.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// Returns the exit status if the program ends within the grace period, and nothing if it had to be
// killed; the status is stored even then.
std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return status_;
  ::kill(-pid_, SIGTERM);
  if (auto status = wait(grace)) return status;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = status;
  return std::nullopt;
}

std::string ChildProcess::output() const { return readFile(outputPath_); }

// Returns the exit code, or -1 if the program did not start, ran out of time or died from a
// signal.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::milliseconds timeout, std::string* output) {
  char path[] = "/tmp/tamberlo-command-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  int code = -1;
  {
    ChildProcess child;
    if (auto started = child.start(argv, environment, path); !started) {
      if (output) *output = started.error().message;
    } else {
      const std::optional<int> status = child.wait(timeout);
      if (!status) {
        child.stop(std::chrono::milliseconds(0));
      } else if (WIFEXITED(*status)) {
        code = WEXITSTATUS(*status);
      }
      if (output) *output = child.output();
    }
  }
  unlink(path);
  return code;
}

// Each single quote closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::optional<std::string> runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  // A nonzero exit discards whatever was already read.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tamberlo::testing
