// What a loop card costs while it is on air: the share of one core the loop player takes to show
// a 4000 × 4000 PNG used as a loop, and 1280 × 720 H.264 loops at 30 and 60 frames a second (the
// size every loop is recorded or converted to; the player refuses larger movies), pulled at 60 Hz
// as the stage does. The movies are made with the ffmpeg command in a private folder.
// Fails (exit 1) unless each movie really played at its own rate and the PNG showed its picture.
//   bench_loop_cost [seconds per loop]   (default 10)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/media/looping_player.h"
#include "platform/media/media_time.h"

using namespace tamberlo;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool make(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("loop-cost-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    const char* name;
    std::string file;
    std::string command;
    double expectedRate;  // pictures a second the player must hand out; 0: one picture, then still
  } loops[] = {
      {"4000 x 4000 PNG", (dir / "still.png").string(),
       "ffmpeg -y -f lavfi -i testsrc2=size=4000x4000 -frames:v 1 " + (dir / "still.png").string(), 0},
      {"720p30 H.264, 3 s", (dir / "hd30.mov").string(),
       "ffmpeg -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 3 -pix_fmt yuv420p -c:v libx264 -preset veryfast " +
           (dir / "hd30.mov").string(), 30},
      {"720p60 H.264, 3 s", (dir / "hd60.mov").string(),
       "ffmpeg -y -f lavfi -i testsrc2=size=1280x720:rate=60 -t 3 -pix_fmt yuv420p -c:v libx264 -preset veryfast " +
           (dir / "hd60.mov").string(), 60},
  };
  int status = 0;
  std::printf("%-20s %12s %10s\n", "loop", "% of a core", "frames/s");
  for (const auto& loop : loops) {
    if (!make(loop.command)) {
      std::printf("FAIL %s: could not be made (is ffmpeg installed?)\n", loop.name);
      status = 1;
      continue;
    }
    media::LoopingPlayer player(loop.file, 1280, 720);
    player.play();
    // The first second opens and starts; the figures are of the steady state after it.
    const auto warm = Clock::now() + std::chrono::seconds(1);
    int frames = 0;
    int framesBeforeWarm = 0;
    double cpu0 = 0;
    Clock::time_point start;
    bool measuring = false;
    const auto end = warm + std::chrono::seconds(seconds);
    for (auto tick = Clock::now(); tick < end; tick += std::chrono::microseconds(16667)) {
      std::this_thread::sleep_until(tick);
      if (!measuring && Clock::now() >= warm) {
        measuring = true;
        cpu0 = cpuSeconds();
        start = Clock::now();
        framesBeforeWarm = frames;
        frames = 0;
      }
      const auto itemTime = player.itemTimeForHostTime(media::hostTimeNow());
      if (player.hasNewPixelBufferForItemTime(itemTime) && player.copyPixelBufferForItemTime(itemTime)) ++frames;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = frames / wall;
    std::printf("%-20s %11.1f%% %10.1f\n", loop.name, 100 * (cpuSeconds() - cpu0) / wall, rate);
    // The figure is a player's only if it played: a movie at (nearly) its own rate, a still
    // picture shown once and then held without decoding again.
    if (player.failed()) {
      std::printf("FAIL %s: cannot play: %s\n", loop.name, player.failureReason().c_str());
      status = 1;
    } else if (loop.expectedRate > 0 && rate < 0.9 * loop.expectedRate) {
      std::printf("FAIL %s: %.1f pictures a second, the movie has %.0f\n", loop.name, rate, loop.expectedRate);
      status = 1;
    } else if (loop.expectedRate == 0 && (framesBeforeWarm + frames < 1 || !player.isStill())) {
      std::printf("FAIL %s: the picture was not shown and held (%d pictures)\n", loop.name, framesBeforeWarm + frames);
      status = 1;
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
