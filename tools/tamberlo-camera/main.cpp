// tamberlo-camera: a command-line client of the camera service, for people and scripts.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tamberlo/build_config.h"
#include "tools/tamberlo-camera/camera_commands.h"

using namespace tamberlo::tools;

namespace {

constexpr const char* kUsage =
    "usage: tamberlo-camera list [--json]\n"
    "       tamberlo-camera watch [--seconds N] [--clients K] [--json]\n"
    "       tamberlo-camera snapshot FILE\n"
    "       tamberlo-camera feed (PICTURE | --color RRGGBB) [--seconds N]\n"
    "       tamberlo-camera --help | --version\n"
    "The camera is found in $TAMBERLO_CAMERA_SERVICE_DIR, else $XDG_RUNTIME_DIR/tamberlo-camera,\n"
    "else /tmp/tamberlo-camera-<uid>. PICTURE is any picture Qt reads (PNG, JPEG, WebP, GIF, TIFF,\n"
    "BMP, ...), fitted into the frame on black. snapshot writes the format FILE's name ends with\n"
    "(.png, .jpg, .webp, ...), PNG for any other name.\n";

// Requested help goes to stdout with exit code 0; a usage mistake prints the same text to stderr
// and exits with 2, apart from the 1 that list and feed return when they fail.
int usage() {
  std::printf("%s", kUsage);
  return 0;
}

int version() {
  std::printf("tamberlo-camera %s\n", tamberlo::build::kVersion);
  return 0;
}

int usageError(const std::string& problem) {
  std::fprintf(stderr, "tamberlo-camera: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Accepts only text that is a number from start to end and within the limits, and leaves the value
// untouched otherwise.
bool parseNumber(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The empty test is needed because strtod then stops at the terminating zero, which looks like a
  // full parse. The range is written as a negated condition so that NaN, which fails every
  // comparison, is refused too.
  if (text.empty() || *end != '\0' || !(parsed >= low && parsed <= high)) return false;
  *value = parsed;
  return true;
}

bool parseColor(std::string text, uint32_t* color) {
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  // Checked before converting, because strtoul would also take a sign or an 0x prefix: "0x12ab"
  // has six characters but is refused for its x.
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *color = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, writing to a closed pipe or socket would kill the process; now the write returns
  // an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("no command");
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") return usage();
  if (command == "--version") return version();
  if (command.size() > 1 && command[0] == '-') return usageError("unknown option " + command);

  bool json = false;
  WatchOptions watch;
  FeedOptions feed;
  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the following argument and moves the loop index past it, so an option's value is not
    // parsed again as an option or a picture name.
    auto next = [&](std::string* value) {
      if (i + 1 >= args.size()) return false;
      *value = args[++i];
      return true;
    };
    std::string value;
    double number;
    // Acts as soon as it is reached, so help works after any command, but a mistake earlier on the
    // line is reported first.
    if (arg == "--help" || arg == "-h") return usage();
    if (arg == "--version") return version();
    if (arg == "--json") {
      json = true;
    } else if (arg == "--seconds") {
      if (!next(&value) || !parseNumber(value, 0.001, 86400 * 365, &number)) return usageError("--seconds needs a number of seconds");
      // Stored for both commands, since one parser serves them all and only the chosen command's
      // options are used.
      watch.seconds = number;
      feed.seconds = number;
    } else if (arg == "--clients" && command == "watch") {
      // The range test comes first, so the cast is always in range; 2.5 is then refused because it
      // differs from 2.
      if (!next(&value) || !parseNumber(value, 1, 64, &number) || number != static_cast<int>(number))
        return usageError("--clients needs a whole number from 1 to 64");
      watch.clients = static_cast<int>(number);
    } else if (arg == "--color" && command == "feed") {
      uint32_t color;
      if (!next(&value) || !parseColor(value, &color)) return usageError("--color needs RRGGBB in hexadecimal");
      feed.color = color;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else {
      // A lone "-" also lands here, as it is too short to count as an option.
      positional.push_back(arg);
    }
  }
  if (json && command != "list" && command != "watch") return usageError("--json is for list and watch");

  if (command == "list") {
    if (!positional.empty()) return usageError("list takes no file");
    return runList(json);
  }
  if (command == "watch") {
    if (!positional.empty()) return usageError("watch takes no file");
    watch.json = json;
    return runWatch(watch);
  }
  if (command == "snapshot") {
    if (positional.size() != 1) return usageError("snapshot needs one FILE");
    return runSnapshot(positional[0]);
  }
  if (command == "feed") {
    // The two sides are equal when both a picture and a colour are given, or neither is, and both
    // cases are errors. Past this point exactly one source is set.
    if (positional.size() > 1 || (positional.size() == 1) == feed.color.has_value())
      return usageError("feed needs either a PICTURE or --color RRGGBB");
    if (!positional.empty()) feed.imagePath = positional[0];
    return runFeed(feed);
  }
  return usageError("unknown command " + command);
}
