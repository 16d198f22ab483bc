// The PipeWire camera as a browser meets it: the real extension in a private PipeWire session,
// fed one colour by `tamberlo-camera feed`, read by a reader that negotiates as WebRTC's capture
// does. Prints, per run and as medians over the runs:
// - the extension's share of a core with no PipeWire reader and with one reader streaming (the
//   difference is what the PipeWire output costs);
// - the frames the reader got in ten seconds and the largest gap between two of them.
// Usage: bench_pipewire [--runs N] [--seconds S]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/outputs/browser_like_reader.h"
#include "tests/outputs/output_test_support.h"
#include "tests/outputs/pipewire_session.h"

using namespace std::chrono_literals;
using namespace tamberlo::outputs::testing;

namespace {

// Starts a private session, the camera extension and a colour feed for each run, and samples the
// extension's CPU time from outside through `/proc`. `measure` takes one window without a reader
// and a second with one streaming, and fills a `Run`. `main` collects the runs and prints medians.
// The order within a run matters: the extension must answer before the feed starts, and the idle
// window must end before the reader connects.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself contain spaces or parentheses, so fields
  // are counted from the last one. If the process is gone the text is empty and the result is 0.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Counting from the state letter as 0, fields 11 and 12 are user and system time in clock ticks.
  // At 100 ticks per second, 250 ticks are 2.5 s.
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i == 11 || i == 12) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An even count averages the middle two: 1, 2, 4, 8 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string bin(const char* name) { return std::string(TAMBERLO_BIN_DIR) + "/" + name; }

// `frames` is a double only so that it can go through `median` like the others.
struct Run {
  double idleCorePercent = 0;
  double readingCorePercent = 0;
  double frames = 0;
  double largestGapMs = 0;
};

// The extension's share of a core over `window`.
double corePercent(pid_t pid, std::chrono::seconds window) {
  const double before = cpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Divides by the time that really passed, as a sleep can overrun. CPU time of 1.5 s over 10 s is
  // 15%; several busy threads can exceed 100%.
  return (cpuSeconds(pid) - before) / elapsed * 100.0;
}

bool measure(std::chrono::seconds window, Run* run) {
  // Declared first and so destroyed last, after the reader and the child processes that use it, on
  // early returns too.
  PipeWireSession session;
  std::string whyNot;
  if (!session.start(&whyNot)) {
    std::fprintf(stderr, "no private PipeWire session: %s\n", whyNot.c_str());
    return false;
  }
  const std::string cameraDir = session.path("camera");
  mkdir(cameraDir.c_str(), 0700);
  // The extension, the `list` probe and the feed all get this same environment, so they share one
  // session and one service directory.
  std::vector<std::string> env = session.environment();
  env.push_back("TAMBERLO_CAMERA_SERVICE_DIR=" + cameraDir);
  env.push_back("TAMBERLO_V4L2_OUTPUT=0");
  env.push_back("TAMBERLO_LOG=stderr");
  ChildProcess extension;
  if (!extension.start({bin("tamberlo-camera-extension")}, env, session.path("extension.log"))) return false;
  // A successful `list` is the sign that the extension is answering.
  if (!waitUntil([&] {
        std::string out;
        return runCommand({bin("tamberlo-camera"), "list"}, env, 5s, &out) == 0;
      })) {
    std::fprintf(stderr, "the extension did not come up\n");
    return false;
  }
  ChildProcess feed;
  // The 600 s must outlast the settling, the reader's start and both windows, which take 20 s
  // together by default.
  if (!feed.start({bin("tamberlo-camera"), "feed", "--color", "2050E0", "--seconds", "600"}, env,
                  session.path("feed.log"))) {
    return false;
  }
  // Waits for the feed to show up in the extension's log, then one more second, to keep start-up
  // work out of the idle figure.
  waitUntil([&] { return readFile(session.path("extension.log")).find("sink started") != std::string::npos; });
  std::this_thread::sleep_for(1s);
  run->idleCorePercent = corePercent(extension.pid(), window);

  BrowserLikeReader reader("Tamberlo");
  // Thirty frames first, so that negotiation and the first deliveries fall outside the measured
  // window.
  if (!reader.start() || !waitUntil([&] { return reader.frameCount() >= 30; })) {
    std::fprintf(stderr, "the reader got no frames: %s\n", reader.error().c_str());
    return false;
  }
  // Taken right before the CPU window, so that the frame figures and the CPU share cover the same
  // stretch.
  const auto from = std::chrono::steady_clock::now();
  run->readingCorePercent = corePercent(extension.pid(), window);
  const ArrivalFigures figures = arrivalFigures(reader.arrivals(), from);
  run->frames = static_cast<double>(figures.frames);
  run->largestGapMs = figures.largestGap.count() / 1000.0;
  reader.stop();
  feed.stop();
  extension.stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int seconds = 10;
  // Options are read in pairs; a last flag without a value is ignored, and values below 1 become
  // 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::vector<double> idle, reading, frames, gaps;
  for (int i = 0; i < runs; ++i) {
    Run run;
    // One failed run ends the program without medians.
    if (!measure(std::chrono::seconds(seconds), &run)) return 1;
    std::printf("run %d: extension %.2f %% of a core without a reader, %.2f %% with one; %.0f frames in %d s, "
                "largest gap %.1f ms\n",
                i + 1, run.idleCorePercent, run.readingCorePercent, run.frames, seconds, run.largestGapMs);
    idle.push_back(run.idleCorePercent);
    reading.push_back(run.readingCorePercent);
    frames.push_back(run.frames);
    gaps.push_back(run.largestGapMs);
  }
  // The PipeWire cost is the difference of the medians, not the median of the differences: idle 1,
  // 2, 6 and reading 5, 7, 8 give 7 − 2 = 5, though the runs differ by 4, 5 and 2.
  std::printf("median of %d: extension %.2f %% of a core without a reader, %.2f %% with one (PipeWire output "
              "%.2f %%); %.0f frames in %d s; largest gap %.1f ms\n",
              runs, median(idle), median(reading), median(reading) - median(idle), median(frames), seconds,
              median(gaps));
  return 0;
}
