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
    savedEnvironment_.emplace_back(name, value ? value : "\x01unset");
  }
}

PipeWireSession::~PipeWireSession() {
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
  unsetenv("PIPEWIRE_REMOTE");
  return true;
}

bool PipeWireSession::startPipeWire(std::string* whyNot) {
  if (!started(pipewire_.start({"pipewire"}, environment(), path("pipewire.log")), whyNot)) return false;
  if (!socketAppears(path("pipewire-0"), pipewire_)) {
    *whyNot = "the PipeWire daemon did not start: " + readFile(path("pipewire.log"));
    return false;
  }
  return started(wireplumber_.start({"wireplumber"}, environment(), path("wireplumber.log")), whyNot);
}

void PipeWireSession::stopPipeWire() {
  wireplumber_.stop();
  pipewire_.stop();
  unlink(path("pipewire-0").c_str());
  unlink(path("pipewire-0.lock").c_str());
}

std::string PipeWireSession::daemonLogs() const {
  return "pipewire: " + readFile(path("pipewire.log")) + "\nwireplumber: " + readFile(path("wireplumber.log"));
}

}  // namespace tamberlo::testing
