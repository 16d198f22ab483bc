/*
 * Builds a small desktop session out of child processes whose sockets and logs lie in one runtime
 * folder. start() brings up the bus, then PipeWire, then WirePlumber, and waits for each socket
 * before it goes on. The portal and its display come on top and need start() to have succeeded,
 * since they use that bus. Children get their variables from environment(); this process's own
 * change only at the end of start().
 */
#include "tests/support/pipewire_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tamberlo::testing {
namespace {

// These are saved by the constructor, put back by the destructor and filtered out of
// environment(). PIPEWIRE_REMOTE is filtered but not added again, so children use PipeWire's
// default socket name, pipewire-0.
const char* const kVariables[] = {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                  "XDG_STATE_HOME", "XDG_CONFIG_HOME", "PIPEWIRE_REMOTE"};

bool started(const Result<void>& result, std::string* whyNot) {
  if (!result) *whyNot = result.error().message;
  return result.ok();
}

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The wait also ends when the owner dies, so a daemon that fails at once does not cost the full
// ten seconds. The last running() check tells that case from a socket that did appear.
bool socketAppears(const std::string& path, ChildProcess& owner) {
  return waitUntil([&] {
    struct stat st {};
    return (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) || !owner.running();
  }) && owner.running();
}

}  // namespace

PipeWireSession::PipeWireSession() {
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    // A marker stands for a variable that was not set, because unset and set to nothing must be
    // restored differently.
    savedEnvironment_.emplace_back(name, value ? value : "\x01unset");
  }
}

PipeWireSession::~PipeWireSession() {
  // The reverse of the starting order: clients end before the daemons and the bus they are
  // connected to.
  portal_.stop();
  xvfb_.stop();
  wireplumber_.stop();
  pipewire_.stop();
  dbus_.stop();
  for (const auto& [name, value] : savedEnvironment_) {
    if (value == "\x01unset") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

std::vector<std::string> PipeWireSession::environment() const {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string line = *entry;
    bool ours = false;
    // The = belongs to the prefix, so an entry such as XDG_RUNTIME_DIR_X=1 is not taken for
    // XDG_RUNTIME_DIR and stays in.
    for (const char* name : kVariables) ours = ours || line.rfind(std::string(name) + "=", 0) == 0;
    if (!ours) env.push_back(line);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir());
  env.push_back("PIPEWIRE_RUNTIME_DIR=" + runtimeDir());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + path("bus"));
  // WirePlumber keeps state; it must not read or write the user's.
  env.push_back("XDG_STATE_HOME=" + path("state"));
  env.push_back("XDG_CONFIG_HOME=" + path("config"));
  return env;
}

bool PipeWireSession::start(std::string* whyNot) {
  if (runtimeDir().empty()) {
    *whyNot = "cannot make a private runtime folder";
    return false;
  }
  for (const char* program : {"dbus-daemon", "pipewire", "wireplumber"}) {
    if (!programExists(program)) {
      *whyNot = std::string(program) + " is not installed (scripts/install-deps installs it)";
      return false;
    }
  }
  if (!started(dbus_.start({"dbus-daemon", "--session", "--address=unix:path=" + path("bus"), "--nofork", "--nopidfile"},
                           environment(), path("dbus.log")),
               whyNot)) {
    return false;
  }
  if (!socketAppears(path("bus"), dbus_)) {
    *whyNot = "the session D-Bus did not start: " + readFile(path("dbus.log"));
    return false;
  }
  if (!startPipeWire(whyNot)) return false;
  // This process's own PipeWire clients find the session the same way.
  setenv("XDG_RUNTIME_DIR", runtimeDir().c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", runtimeDir().c_str(), 1);
  // An inherited remote name would send this process's clients to another socket than pipewire-0.
  unsetenv("PIPEWIRE_REMOTE");
  return true;
}

bool PipeWireSession::startPipeWire(std::string* whyNot) {
  if (!started(pipewire_.start({"pipewire"}, environment(), path("pipewire.log")), whyNot)) return false;
  // WirePlumber connects to this socket, so it must exist first. Nothing waits for WirePlumber
  // itself: true means only that it was started.
  if (!socketAppears(path("pipewire-0"), pipewire_)) {
    *whyNot = "the PipeWire daemon did not start: " + readFile(path("pipewire.log"));
    return false;
  }
  return started(wireplumber_.start({"wireplumber"}, environment(), path("wireplumber.log")), whyNot);
}

bool PipeWireSession::startCameraPortal(std::string* whyNot) {
  const std::string program = "/usr/libexec/xdg-desktop-portal";
  if (::access(program.c_str(), X_OK) != 0 || !programExists("busctl")) {
    *whyNot = "xdg-desktop-portal or busctl is not installed (scripts/install-deps installs them)";
    return false;
  }
  if (!programExists("Xvfb")) {
    *whyNot = "Xvfb is not installed (scripts/install-deps installs it)";
    return false;
  }
  // Xvfb picks a free display and writes its number to the descriptor given: its log.
  if (!started(xvfb_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, environment(),
                           path("xvfb.log")),
               whyNot)) {
    return false;
  }
  std::string display;
  // The result of the wait is not used, because an empty display covers both a time-out and an
  // Xvfb that ended.
  waitUntil([&] {
    const std::string log = readFile(path("xvfb.log"));
    size_t start = 0;
    while (start < log.size()) {
      // Messages may share the log with the number, so only a finished line made wholly of digits
      // counts. A log of "warning", newline, "99", newline gives ":99"; a "9" with no newline yet
      // is left for the next poll, as more digits may follow.
      const size_t end = log.find('\n', start);
      if (end == std::string::npos) break;
      const std::string line = log.substr(start, end - start);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        display = ":" + line;
        return true;
      }
      start = end + 1;
    }
    return !xvfb_.running();
  });
  if (display.empty()) {
    *whyNot = "Xvfb did not start: " + readFile(path("xvfb.log"));
    return false;
  }
  std::string out;
  // What the bus starts (the portal's gtk backend) finds the display too.
  if (runCommand({"busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment", "a{ss}", "1", "DISPLAY", display},
                 environment(), std::chrono::seconds(5), &out) != 0) {
    *whyNot = "the session bus did not take the display: " + out;
    return false;
  }
  std::vector<std::string> portalEnvironment = environment();
  portalEnvironment.push_back("DISPLAY=" + display);
  if (!started(portal_.start({program, "--replace"}, portalEnvironment, path("portal.log")), whyNot)) return false;
  // An introspection that succeeds is the sign of readiness. One try may take five seconds and the
  // deadline is checked between tries, so the wait can last longer than ten.
  const bool offered = waitUntil([&] {
    std::string out;
    return runCommand({"busctl", "--user", "introspect", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.portal.Camera"},
                      environment(), std::chrono::seconds(5), &out) == 0 ||
           !portal_.running();
  }) && portal_.running();
  if (!offered) *whyNot = "the portal offers no Camera interface: " + readFile(path("portal.log"));
  return offered;
}

bool PipeWireSession::setCameraPermission(bool allowed, std::string* whyNot) {
  std::string out;
  // The signature sbssas means a string, a boolean, two strings and an array of strings. The 1 is
  // the length of that array, and yes or no is its one element.
  const int rc = runCommand({"busctl", "--user", "call", "org.freedesktop.impl.portal.PermissionStore",
                             "/org/freedesktop/impl/portal/PermissionStore", "org.freedesktop.impl.portal.PermissionStore",
                             "SetPermission", "sbssas", "devices", "true", "camera", "", "1", allowed ? "yes" : "no"},
                            environment(), std::chrono::seconds(10), &out);
  if (rc != 0) *whyNot = "the permission store refused: " + out;
  return rc == 0;
}

void PipeWireSession::stopPipeWire() {
  wireplumber_.stop();
  pipewire_.stop();
  // A socket file left by a killed daemon would make socketAppears() succeed at once on the next
  // startPipeWire(), before the new daemon listens.
  unlink(path("pipewire-0").c_str());
  unlink(path("pipewire-0.lock").c_str());
}

std::string PipeWireSession::daemonLogs() const {
  return "pipewire: " + readFile(path("pipewire.log")) + "\nwireplumber: " + readFile(path("wireplumber.log"));
}

}  // namespace tamberlo::testing
