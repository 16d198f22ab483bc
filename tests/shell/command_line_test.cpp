// The three programs' command lines as a person at a terminal meets them, with no display, and
// the application's reading of its arguments and of the display it would need.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "app/shell/command_line.h"
#include "tamberlo/build_config.h"

// Checks the command lines in two ways: by starting the built programs as child processes, and by
// calling parseCommandLine and missingDisplay directly on tables of input. The process tests go
// through runWithoutDisplay, which filters this process's environment, sends the child's streams
// to files and hands them back in an Outcome. The table tests start nothing; missingDisplay gets
// its variables through a lookup function, so the tester's own desktop cannot change the result.
// The last test also binds a real Unix socket, because a compositor's default socket is found on
// disk and not in a variable.
extern char** environ;

using namespace tamberlo::shell;

namespace {

std::string binPath(const std::string& name) { return std::string(TAMBERLO_BIN_DIR) + "/" + name; }

// Reads byte by byte through stream buffer iterators, so spaces and newlines survive for the exact
// comparisons. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Outcome {
  // Stays -1 when the program could not be spawned or died by a signal; a real exit status lies
  // between 0 and 255, so the two cannot be confused.
  int exitCode = -1;
  std::string out, err;
};

// Runs a program to its end (killed after 30 s) in the test's environment without any display
// and without QT_QPA_PLATFORM, plus `extra`; stdout and stderr apart.
Outcome runWithoutDisplay(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) {
  // Removed with its files when the function returns, so both streams are read into the Outcome
  // before that.
  QTemporaryDir dir;
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Whole names are compared: "DISPLAY=:0" gives "DISPLAY", and a variable whose name only
    // begins that way is kept.
    const std::string name = entry.substr(0, entry.find('='));
    // XDG_RUNTIME_DIR too: a compositor's socket there would count as a display.
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" && name != "XDG_RUNTIME_DIR")
      environment.push_back(entry);
  }
  // Added after the filter, so a test can put back a display variable on purpose.
  environment.insert(environment.end(), extra.begin(), extra.end());
  // These arrays only point into the strings of `argv` and `environment`, so neither may change
  // before the spawn. Both end in a null pointer, as posix_spawn requires.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Files and not pipes: a child that writes a lot would block on a full pipe that nobody reads
  // until it ends.
  const std::string outPath = dir.filePath(QStringLiteral("out")).toStdString();
  const std::string errPath = dir.filePath(QStringLiteral("err")).toStdString();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Outcome run;
  // posix_spawn does not search PATH, so the first argument must be a path, as binPath builds it,
  // and `argv` must not be empty.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // With WNOHANG, 0 means the child is still running; its pid, or -1 on an error, ends the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie is left. The status then tells of a signal, so
      // exitCode remains -1.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

TEST(CommandLine, EveryProgramAnswersHelpVersionAndUnknownOptionsAlike) {
  for (const std::string program : {"tamberlo", "tamberlo-camera", "tamberlo-camera-extension"}) {
    SCOPED_TRACE(program);
    const Outcome help = runWithoutDisplay({binPath(program), "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(help.out.rfind("usage: " + program + " ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const Outcome version = runWithoutDisplay({binPath(program), "--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, program + " " + tamberlo::build::kVersion + "\n");
    EXPECT_EQ(version.err, "");

    const Outcome unknown = runWithoutDisplay({binPath(program), "--no-such-option"});
    // Wrong usage exits with 2 and writes only to stderr, so a script reading stdout never takes
    // the usage text for a result.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.rfind(program + ": unknown option --no-such-option\nusage: " + program + " ", 0), 0u)
        << unknown.err;
  }
}

TEST(CommandLine, TamberloHelpNamesItsSettingsAndEnvironment) {
  const Outcome help = runWithoutDisplay({binPath("tamberlo"), "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  for (const char* name : {"-recordLoop", "-grabStill", "-loopCameraID", "-loopSeconds", "-cardTileWidth",
                           "-helpPageAddress", "TAMBERLO_LIBRARY_DIR", "TAMBERLO_CAMERA_SERVICE_DIR",
                           "TAMBERLO_TEST_CAMERA", "TAMBERLO_LOG", "TAMBERLO_LOG_LEVEL", "QT_QPA_PLATFORM", "--version"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name << " is not in\n" << help.out;
}

TEST(CommandLine, TamberloWithoutADisplaySaysSoInOneLineAndStartsNothing) {
  QTemporaryDir library;
  // Only the path is made up here, the folder is not created. If it exists after the run, the
  // application got past the display check and opened its library.
  const std::string libraryDir = library.filePath(QStringLiteral("library")).toStdString();
  const Outcome run = runWithoutDisplay({binPath("tamberlo"), "-recordLoop", "0"}, {"TAMBERLO_LIBRARY_DIR=" + libraryDir});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  // Must come before the next check: for an empty string both find() and size() - 1 give npos, and
  // the comparison would pass.
  ASSERT_FALSE(run.err.empty());
  // The first newline is also the last character, so there is exactly one line and it is ended.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line:\n" << run.err;
  EXPECT_NE(run.err.find("DISPLAY"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << run.err;
  EXPECT_FALSE(QDir(QString::fromStdString(libraryDir)).exists()) << "the application started anyway";
}

TEST(CommandLine, ArgumentsAreReadAsSettingsRequestsOrWrongUsage) {
  using Request = CommandLine::Request;
  // The first argument that settles the request wins: "--help" before "--bogus" asks for help,
  // while "--bogus" before "--help" is wrong usage.
  struct Case {
    std::vector<std::string> arguments;
    Request request;
    const char* problem;
  } cases[] = {
      {{}, Request::start, ""},
      {{"-recordLoop", "5", "-grabStill", "YES"}, Request::start, ""},
      {{"-loopCameraID", "-"}, Request::start, ""},  // a value may look like an option
      {{"-h"}, Request::help, ""},
      {{"-recordLoop", "5", "--help", "--bogus"}, Request::help, ""},
      {{"--version"}, Request::version, ""},
      {{"--bogus", "--help"}, Request::wrongUsage, "unknown option --bogus"},
      {{"-recordLoop"}, Request::wrongUsage, "-recordLoop needs a value"},
      {{"picture.png"}, Request::wrongUsage, "unexpected argument picture.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.problem, c.problem);
  }
  EXPECT_EQ(parseCommandLine({"-platform", "offscreen"}).platform, "offscreen");
}

TEST(CommandLine, ADisplayIsReachableOnlyWhereQtCanOpenOne) {
  // Holds no socket while the table runs, so its last row, with only XDG_RUNTIME_DIR set, expects
  // no display.
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  struct Case {
    const char* what;
    // Empty when no -platform was given; QT_QPA_PLATFORM then decides.
    std::optional<std::string> platformArgument;
    std::map<std::string, std::string> environment;
    bool reachable;
  } cases[] = {
      {"nothing at all", {}, {}, false},
      {"X11", {}, {{"DISPLAY", ":0"}}, true},
      {"Wayland", {}, {{"WAYLAND_DISPLAY", "wayland-1"}}, true},
      {"empty variables", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, false},
      {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {"minimal", {}, {{"QT_QPA_PLATFORM", "minimal"}}, true},
      {"vnc with options", {}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
      {"xcb without DISPLAY", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {"xcb with DISPLAY", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
      {"wayland without a compositor", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false},
      {"a list where one plugin has a display", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, true},
      {"-platform beats the variable", std::string("offscreen"), {{"QT_QPA_PLATFORM", "xcb"}}, true},
      {"-platform xcb without DISPLAY", std::string("xcb"), {{"QT_QPA_PLATFORM", "offscreen"}}, false},
      {"the compositor's default socket", {}, {{"XDG_RUNTIME_DIR", runtime.path().toStdString()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps an unset variable (nullopt) apart from one set to an empty string. The "empty
    // variables" row needs this: empty values must count as no display.
    const auto lookup = [&c](const char* name) -> std::optional<std::string> {
      const auto it = c.environment.find(name);
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    };
    const auto missing = missingDisplay(c.platformArgument, lookup);
    EXPECT_EQ(!missing.has_value(), c.reachable) << missing.value_or("");
    // Whatever the cause, the message has to name the way to run without a display.
    if (missing) {
      EXPECT_NE(missing->find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << *missing;
    }
  }

  // Without WAYLAND_DISPLAY, Wayland clients connect to the compositor's default socket.
  const std::string socketPath = runtime.filePath(QStringLiteral("wayland-0")).toStdString();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // bind() alone creates the socket file. listen() is never called, so the check must be content
  // with a socket at that path and must not need a connection to succeed.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string runtimePath = runtime.path().toStdString();
  EXPECT_FALSE(missingDisplay({}, [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_RUNTIME_DIR") return runtimePath;
    return std::nullopt;
  }));
  close(listener);
}

}  // namespace
