// The command line's side of remote control: hands actions, launch settings and a plain start to
// the Tamberlo already running on the session bus, and prints `--status`.
//
// Main thread, with a QCoreApplication (no display needed).
#pragma once

#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/command_line.h"

namespace tamberlo::shell {

// The exit status when a running Tamberlo took the request (0 when every action was done, 1 with
// the error on stderr otherwise), or when `--status` finds none running (1). Absent when no
// Tamberlo runs and this process should start one. `arguments` are the program's arguments after
// its name, for the launch settings ("-recordLoop 5", "-grabStill YES") handed over with a start.
std::optional<int> handOverToRunningInstance(const CommandLine& line, const std::vector<std::string>& arguments);
// The same for a main() that has no Qt application yet: a QCoreApplication lives for the call
// only (hand-over needs no display).
std::optional<int> handOverBeforeStart(int argc, char** argv, const CommandLine& line,
                                       const std::vector<std::string>& arguments);

// Runs `requests` in order through `call` (a D-Bus method name of org.tamberlo.Tamberlo and its
// arguments; false when refused, having said why). False at the first refusal or a bad value.
using ActionCall = std::function<bool(const char* method, const QVariantList& arguments)>;
bool runRequests(const std::vector<RemoteRequest>& requests, const ActionCall& call);

// The launch settings of `arguments` as actions, for a running Tamberlo.
std::vector<RemoteRequest> launchSettingsAsActions(const std::vector<std::string>& arguments);

}  // namespace tamberlo::shell
