// The application's command line, read before any QApplication exists. A QApplication needs a
// display and aborts without one, so `--help`, `--version`, wrong arguments and a start where no
// display can be reached are all answered here first.
//
// Main thread, before Qt starts. Nothing here touches Qt.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlo::shell {

// ---- Remote-control actions ----
// Options that talk to a Tamberlo already running instead of starting one. They never need a
// display. Each is one row of remoteActions(); the parser, the usage text and the display check
// take them from there.
struct RemoteAction {
  std::string_view option;     // "--cut"
  std::string_view valueName;  // empty when the option takes no value, else its name in the usage
  std::string_view summary;    // one line for the usage text
};
// The actions the running instance answers, in the order the usage lists them.
std::span<const RemoteAction> remoteActions();

struct RemoteRequest {
  const RemoteAction* action = nullptr;
  std::string value;  // empty for an action without a value
};

// ---- Reading the command line ----
struct CommandLine {
  enum class Request { start, help, version, wrongUsage };
  Request request = Request::start;
  std::string problem;                   // wrongUsage: what is wrong, in a few words
  std::optional<std::string> platform;   // Qt's own "-platform NAME", when given
  std::vector<RemoteRequest> remoteRequests;  // in the order given
};

// The arguments after the program name. `-key value` pairs are settings for this run (Qt's
// "-platform name" among them) and are left to Settings; `--help`/`-h` and `--version` are
// answered as soon as they are met; any other `--option`, a lone word or a `-key` without a value
// is wrong usage.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();
std::string versionText();

// ---- Display ----
// An environment variable, absent when unset. Tests pass a table of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnvironment(const char* name);

// Whether Qt can reach a display for the platform it will load (from "-platform", else
// QT_QPA_PLATFORM, else the desktop's default). Absent when it can; otherwise one line saying
// what is missing and how to run without a display.
std::optional<std::string> missingDisplay(const std::optional<std::string>& platformArgument,
                                          const EnvironmentLookup& environment);

// All of the above as main() needs it, before it makes its QApplication: the exit status when
// the program ends here (usage or version on stdout and 0; wrong usage on stderr and 2; no
// display: one line on stderr and 1), absent when the application should start.
std::optional<int> answerCommandLine(int argc, char** argv,
                                     const EnvironmentLookup& environment = processEnvironment);

}  // namespace tamberlo::shell
