/*
 * Runs programs through posix_spawnp and follows them by pid until they are reaped. start() sets
 * pid_; running(), wait() and stop() set it back to -1 once the child is gone, so that later calls
 * return early and cannot signal a pid the system has reused. Signals go to the negative pid,
 * which is the child's whole process group. runCommand() joins these steps with a temporary log
 * file.
 */
#include "tests/outputs/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tamberlo::outputs::testing {
namespace {

// The pointers borrow from `strings`, which must outlive them. The null at the end is how the
// spawn call finds the end of the list.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool programExists(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& logPath, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so stderr is duplicated after stdout already
  // points at the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Its own process group, so that nothing it starts outlives the test.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  auto args = pointers(argv);
  auto env = pointers(environment);
  const int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The spawn call returns its error number directly, and the pid is unspecified after a failure,
  // hence the reset.
  if (rc != 0) {
    pid_ = -1;
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

// Not a pure query: a child found to have ended is reaped here and its exit code is lost, so a
// wait() afterwards returns -1.
bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || done < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught, so the blocking waitpid that follows comes back soon and leaves
      // no zombie.
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that dies of the SIGTERM gives -1; one that handles it and exits gives its own exit
// code.
int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  kill(-pid_, SIGTERM);
  return wait(grace);
}

int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::milliseconds timeout, std::string* output) {
  char path[] = "/tmp/tamberlo-command-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  // Only the unique name is needed, because the child opens the file by path.
  close(fd);
  ChildProcess child;
  std::string error;
  int code = -1;
  if (child.start(argv, environment, path, &error)) {
    code = child.wait(timeout);
    // Read after a time-out too, so the output of a killed command is kept.
    if (output) *output = readFile(path);
  } else if (output) {
    *output = error;
  }
  unlink(path);
  return code;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tamberlo::outputs::testing
