/*
 * Reads the program's arguments and settles the cases that end it before a window can open: help,
 * version, wrong usage and a missing display. The text is parsed into a CommandLine first, and the
 * answer functions then turn that into an exit status, or into nullopt when the program should
 * carry on. One table of remote actions feeds both the parser and the usage text, so an option
 * cannot be accepted without being listed. The environment is read through a passed-in lookup, so
 * the display checks can run against any set of variables.
 */
#include "app/shell/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "tamberlo/build_config.h"
#include "platform/settings/settings_keys.h"

namespace tamberlo::shell {
namespace {

// ---- Remote-control actions ----
// Each action here is parsed, listed in the usage and sent to the running instance (remote_client).
constexpr std::array<RemoteAction, 9> kRemoteActions{{
    {"--cut", "", "put Up Next on air at once"},
    {"--fade", "", "cross-fade Up Next on air over one second"},
    {"--card", "N", "load saved card N (from 1) into Up Next; with --cut or --fade, put it on air"},
    {"--camera", "", "load the live camera into Up Next if one is found; with --cut or --fade, put it on air"},
    {"--caption", "TEXT", "set Up Next's caption"},
    {"--record", "SECONDS", "record a loop from the chosen camera"},
    {"--still", "", "grab a still from the chosen camera"},
    {"--status", "", "print Up Next, On Air, the camera and the live camera (exits 1 when none runs)"},
    {"--json", "", "with --status: print it as one line of JSON"},
}};

// Matches the whole option, so "--car" and "--card=3" are both unknown. The pointer leads into a
// constant table and stays valid for the whole run, which lets a RemoteRequest keep it.
const RemoteAction* findRemoteAction(std::string_view option) {
  for (const RemoteAction& action : kRemoteActions)
    if (action.option == option) return &action;
  return nullptr;
}

// ---- Usage ----
struct Setting {
  // Stored without the leading dash, which usageText() adds.
  const char* name;
  const char* valueName;
  const char* summary;
  // Null when there is no default to show; the usage line then has no parentheses.
  const char* defaultValue = nullptr;
};
constexpr Setting kSettings[] = {
    {settings::kRecordLoop, "SECONDS", "record a loop of that many seconds at start and put it on air"},
    {settings::kGrabStill, "YES|NO", "grab a still from the camera at start"},
    {settings::kLoopCameraID, "ID", "the camera to record from (empty: the first one found)"},
    {settings::kLoopSeconds, "SECONDS", "the loop length the window offers first: 5, 10, 20 or 30", "10"},
    {settings::kCardTileWidth, "POINTS", "the width of the saved cards' tiles", "140"},
    {settings::kMirrorPreview, "YES|NO", "show the live camera mirrored in the Up Next and On Air previews", "YES"},
    {settings::kHelpPageAddress, "URL", "the page the Help command opens", build::kHelpURL},
};

struct EnvironmentVariable {
  const char* name;
  const char* summary;
};
constexpr EnvironmentVariable kEnvironment[] = {
    {"TAMBERLO_LIBRARY_DIR", "the library folder (else $XDG_DATA_HOME/Tamberlo)"},
    {"TAMBERLO_CAMERA_SERVICE_DIR", "the camera's rendezvous folder (else $XDG_RUNTIME_DIR/tamberlo-camera)"},
    {"TAMBERLO_TEST_CAMERA", "pattern, or a movie file: a synthetic camera to record from"},
    {"TAMBERLO_LOG", "stderr: log to standard error instead of the systemd journal"},
    {"TAMBERLO_LOG_LEVEL", "debug, info, notice, warning or error: the least that is logged (else info)"},
    {"QT_QPA_PLATFORM", "offscreen: run without a display"},
};

// Pads to `width` but always leaves at least two spaces before the summary. With width 26, "--cut"
// is padded to 26 characters, while a 30-character entry becomes 32 and pushes its summary to the
// right instead of running into it.
std::string column(std::string left, size_t width) {
  left.resize(std::max(left.size() + 2, width), ' ');
  return "  " + left;
}

// ---- Display ----
bool isSet(const EnvironmentLookup& environment, const char* name) {
  const auto value = environment(name);
  return value && !value->empty();
}

bool waylandReachable(const EnvironmentLookup& environment) {
  if (isSet(environment, "WAYLAND_DISPLAY")) return true;
  // Without WAYLAND_DISPLAY, clients connect to the compositor's default socket.
  const auto runtime = environment("XDG_RUNTIME_DIR");
  struct stat st {};
  // Only a socket counts, not a plain file of that name. This shows that the socket exists, not
  // that a compositor answers on it. The tests before stat() keep an absent or empty folder from
  // being used in the path.
  return runtime && !runtime->empty() && stat((*runtime + "/wayland-0").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The platform plugins of a QT_QPA_PLATFORM value ("wayland;xcb", "vnc:size=800x600").
std::vector<std::string> platformNames(const std::string& value) {
  // Options after a colon are dropped and empty entries skipped: "vnc:size=800x600;xcb" gives vnc
  // and xcb, and ";" gives nothing.
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= value.size()) {
    // find() returns npos for the last entry, and min() turns that into the end of the string. For
    // "wayland;xcb", 11 characters long, end is 7 and then 11; start becomes 8 and then 12, which
    // ends the loop.
    const size_t end = std::min(value.find(';', start), value.size());
    std::string entry = value.substr(start, end - start);
    entry = entry.substr(0, entry.find(':'));
    if (!entry.empty()) names.push_back(entry);
    start = end + 1;
  }
  return names;
}

// Qt tries the plugins in turn and uses the first that loads: one with a display is enough.
bool platformReachable(const std::string& name, const EnvironmentLookup& environment) {
  if (name == "xcb") return isSet(environment, "DISPLAY");
  // A prefix test, so variants such as "wayland-egl" are covered too.
  if (name.rfind("wayland", 0) == 0) return waylandReachable(environment);
  // offscreen, minimal, vnc, eglfs, linuxfb and the like need no display server.
  return true;
}

constexpr const char* kHeadlessHint = "to run without a display, start it as QT_QPA_PLATFORM=offscreen tamberlo";

}  // namespace

// The span refers to the constant table, so callers may keep it.
std::span<const RemoteAction> remoteActions() { return kRemoteActions; }

// Goes from left to right and stops at the first help, version or mistake, so whatever follows is
// not looked at. Remote actions are collected in the order given, repeats included.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  // Marks the line as wrong and returns a copy, so that each mistake below is a single return
  // statement.
  const auto wrong = [&line](std::string problem) {
    line.request = CommandLine::Request::wrongUsage;
    line.problem = std::move(problem);
    return line;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Tested before the general "--" case, which would reject --help and --version as unknown
    // because they are not in the action table.
    if (argument == "--help" || argument == "-h") {
      line.request = CommandLine::Request::help;
      return line;
    }
    if (argument == "--version") {
      line.request = CommandLine::Request::version;
      return line;
    }
    if (argument.rfind("--", 0) == 0) {
      const RemoteAction* action = findRemoteAction(argument);
      if (!action) return wrong("unknown option " + argument);
      RemoteRequest request{action, {}};
      if (!action->valueName.empty()) {
        if (i + 1 >= arguments.size()) return wrong(argument + " needs " + std::string(action->valueName));
        // Takes the next argument whatever it looks like, so a caption may begin with dashes:
        // "--caption --cut" sets the caption "--cut" and does not cut. The increment keeps the
        // loop from reading the value again as an option.
        request.value = arguments[++i];
      }
      line.remoteRequests.push_back(std::move(request));
      continue;
    }
    // A lone "-" is too short to be a setting and ends up as an unexpected argument.
    if (argument.size() > 1 && argument[0] == '-') {
      // A setting for this run; Settings reads the same pairs once Qt runs.
      if (i + 1 >= arguments.size()) return wrong(argument + " needs a value");
      const std::string& value = arguments[++i];
      // Setting names are not checked here. Only the platform is kept, because missingDisplay()
      // needs it before Qt has started; if it is given twice, the last one counts.
      if (argument == "-platform") line.platform = value;
      continue;
    }
    return wrong("unexpected argument " + argument);
  }
  return line;
}

std::string usageText() {
  std::string text =
      "usage: tamberlo [-SETTING VALUE ...]\n"
      "       tamberlo --help | --version\n";
  if (!kRemoteActions.empty()) text += "       tamberlo ACTION ...\n";
  text +=
      "Shows prepared pictures, captions and loops in video calls through the virtual camera \"Tamberlo\".\n"
      "\n"
      "Settings, for this run only (stored ones live in ~/.config/Tamberlo/Tamberlo.conf):\n";
  // The longer rows are padded to the same width of 26 as the actions below, which lines up the
  // summaries of both lists.
  for (const Setting& setting : kSettings) {
    text += column(std::string("-") + setting.name + " " + setting.valueName, 26) + setting.summary;
    if (setting.defaultValue) text += std::string(" (") + setting.defaultValue + ")";
    text += "\n";
  }
  if (!kRemoteActions.empty()) {
    text += "\nActions, sent to the Tamberlo already running (no display needed):\n";
    for (const RemoteAction& action : kRemoteActions) {
      std::string left(action.option);
      if (!action.valueName.empty()) left += " " + std::string(action.valueName);
      text += column(left, 26) + std::string(action.summary) + "\n";
    }
  }
  text += "\nEnvironment:\n";
  // Width 29 fits the longest name, TAMBERLO_CAMERA_SERVICE_DIR, whose 27 characters leave exactly
  // two spaces.
  for (const EnvironmentVariable& variable : kEnvironment) text += column(variable.name, 29) + variable.summary + "\n";
  text +=
      "\nOptions:\n"
      "  -h, --help                show this text\n"
      "  --version                 show the version\n";
  return text;
}

std::string versionText() { return std::string("tamberlo ") + build::kVersion + "\n"; }

// Keeps an unset variable (nullopt) apart from an empty one, and copies the value because a later
// change to the environment may overwrite what getenv() points to.
std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Returns the message to print, or nullopt when some display can be used. The platform argument
// wins over QT_QPA_PLATFORM, and only when neither names a plugin are X11 and Wayland both tried.
std::optional<std::string> missingDisplay(const std::optional<std::string>& platformArgument,
                                          const EnvironmentLookup& environment) {
  const std::optional<std::string> platform =
      platformArgument ? platformArgument : environment("QT_QPA_PLATFORM");
  if (platform && !platform->empty()) {
    const auto names = platformNames(*platform);
    // One reachable plugin is enough: for "wayland;xcb" with only DISPLAY set and no Wayland
    // socket, wayland fails, xcb passes and there is no message.
    for (const std::string& name : names)
      if (platformReachable(name, environment)) return std::nullopt;
    if (!names.empty()) {
      // Only xcb and wayland names can fail platformReachable(), so a first name other than xcb is
      // a Wayland one. The message speaks of the first plugin even if several were listed.
      const char* needs = names.front() == "xcb" ? "DISPLAY" : "WAYLAND_DISPLAY";
      return "tamberlo: no display: the Qt platform \"" + *platform + "\" needs one and " + needs + " is not set; " +
             kHeadlessHint;
    }
  }
  if (isSet(environment, "DISPLAY") || waylandReachable(environment)) return std::nullopt;
  return std::string("tamberlo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; ") + kHeadlessHint;
}

// Help and version are what the user asked for, so they go to standard output with status 0; a
// mistake goes to standard error with status 2, the problem ahead of the usage.
std::optional<int> answerUsage(const CommandLine& line) {
  switch (line.request) {
    case CommandLine::Request::help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandLine::Request::version:
      std::fputs(versionText().c_str(), stdout);
      return 0;
    case CommandLine::Request::wrongUsage:
      std::fprintf(stderr, "tamberlo: %s\n%s", line.problem.c_str(), usageText().c_str());
      return 2;
    case CommandLine::Request::start:
      break;
  }
  return std::nullopt;
}

// Status 1 sets a missing display apart from the 2 of wrong usage.
std::optional<int> answerMissingDisplay(const CommandLine& line, const EnvironmentLookup& environment) {
  if (const auto missing = missingDisplay(line.platform, environment)) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }
  return std::nullopt;
}

std::optional<int> answerCommandLine(int argc, char** argv, const EnvironmentLookup& environment) {
  // Skips the program's name. With an argc of 0, min() keeps the start from passing the end, and
  // the list is empty.
  const CommandLine line = parseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  // Usage is answered before the display is checked, so --help and --version work on a machine
  // without one.
  if (const auto status = answerUsage(line)) return status;
  return answerMissingDisplay(line, environment);
}

}  // namespace tamberlo::shell
