// The `tamberlo` command: what people, shortcuts and scripts run. It answers --help and
// --version, and hands actions (--cut, --fade, --status, …) and a plain start to the Tamberlo
// already running on the session bus, with nothing but Qt Core and Qt D-Bus loaded: a global
// shortcut's `tamberlo --cut` must not pay for loading the window's libraries. Only when no
// Tamberlo runs does it become the application, by executing tamberlo-app beside it with the same
// arguments (same process, so whoever started `tamberlo` still holds it).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/command_line.h"
#include "app/shell/remote_client.h"

namespace {

// The folder of this program, as the kernel ran it (a link to it resolves to where it lives).
std::string ownFolder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
  std::string self(path.data(), static_cast<size_t>(length));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamberlo;
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const shell::CommandLine line = shell::parseCommandLine(arguments);
  if (const auto status = shell::answerUsage(line)) return *status;
  if (const auto status = shell::handOverBeforeStart(argc, argv, line, arguments)) return *status;

  const std::string application = ownFolder() + "/tamberlo-app";
  std::vector<char*> applicationArguments(argv, argv + argc);
  applicationArguments.push_back(nullptr);
  applicationArguments[0] = const_cast<char*>(application.c_str());
  execv(application.c_str(), applicationArguments.data());
  std::fprintf(stderr, "tamberlo: cannot start %s: %s\n", application.c_str(), std::strerror(errno));
  return 1;
}
