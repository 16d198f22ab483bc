// What a loop card costs while it is on air: the share of one core the loop player takes to show
// a 4000 × 4000 PNG used as a loop, a 1080p H.264 loop and a 4K H.264 loop, pulled at 60 Hz as the
// stage does. The movies are made with the ffmpeg command in a private folder.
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
  } loops[] = {
      {"4000 x 4000 PNG", (dir / "still.png").string(),
       "ffmpeg -y -f lavfi -i testsrc2=size=4000x4000 -frames:v 1 " + (dir / "still.png").string()},
      {"1080p H.264, 3 s", (dir / "hd.mov").string(),
       "ffmpeg -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast " +
           (dir / "hd.mov").string()},
      {"4K H.264, 3 s", (dir / "uhd.mov").string(),
       "ffmpeg -y -f lavfi -i testsrc2=size=3840x2160:rate=30 -t 3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast " +
           (dir / "uhd.mov").string()},
  };
  std::printf("%-20s %12s %10s\n", "loop", "% of a core", "frames/s");
  for (const auto& loop : loops) {
    if (!make(loop.command)) {
      std::printf("%-20s could not be made (is ffmpeg installed?)\n", loop.name);
      continue;
    }
    media::LoopingPlayer player(loop.file, 1280, 720);
    player.play();
    // The first second opens and starts; the figures are of the steady state after it.
    const auto warm = Clock::now() + std::chrono::seconds(1);
    int frames = 0;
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
        frames = 0;
      }
      const auto itemTime = player.itemTimeForHostTime(media::hostTimeNow());
      if (player.hasNewPixelBufferForItemTime(itemTime) && player.copyPixelBufferForItemTime(itemTime)) ++frames;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-20s %11.1f%% %10.1f%s\n", loop.name, 100 * (cpuSeconds() - cpu0) / wall, frames / wall,
                player.failed() ? "  (cannot play)" : "");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
