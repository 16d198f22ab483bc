// How fast a 1080p30 H.264 movie becomes a loop on the converter's one worker (and the movie
// writer's encoder thread it feeds): frames converted per second of wall time, and the CPU it
// took, as medians of several runs. The goal is twice real time, 60 frames a second. Two
// sources: ffmpeg's clean test picture, and the same with camera-like noise on every frame,
// which is what the encoder finds hardest. Each run checks that the loop holds every frame it
// should (30 a second of the source) and fails loudly otherwise.
//   bench_movie_convert [seconds of movie] [runs]   (default 10 seconds, 5 runs)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/media/movie_converter.h"
#include "tests/media/movie_fixtures.h"

using namespace tamberlo;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int64_t expected = int64_t{seconds} * 30;
  testing::TempFolder dir;
  // The x264 settings of the source set how hard it is to decode: a phone writes about 16 Mbit/s
  // for 1080p30; heavy noise at a constant quality makes about 55, the most a decoder meets.
  const struct {
    const char* name;
    std::string filter;
    std::string rate;
  } sources[] = {
      {"test picture", "testsrc2=size=1920x1080:rate=30", "-crf 23"},
      {"phone-like 16 Mbit/s", "testsrc2=size=1920x1080:rate=30,noise=alls=6:allf=t",
       "-b:v 16M -maxrate 16M -bufsize 32M"},
      {"heavy noise ~55 Mbit/s", "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t", "-crf 23"},
  };
  std::printf("Converting %d s of 1920x1080 H.264 at 30 fps (%lld frames) to 1280x720, medians of %d runs\n",
              seconds, static_cast<long long>(expected), runs);
  std::printf("%-24s %10s %12s %11s\n", "source", "frames/s", "x real time", "cores used");
  bool ok = true;
  for (const auto& source : sources) {
    const std::string movie = dir.file("source.mp4");
    std::filesystem::remove(movie);
    const std::string command = "ffmpeg -v error -y -f lavfi -i " + testing::shellQuote(source.filter) + " -t " +
                                std::to_string(seconds) + " -c:v libx264 -preset veryfast " + source.rate + " -pix_fmt yuv420p " +
                                testing::shellQuote(movie) + " </dev/null";
    if (!testing::runCommand(command)) {
      std::fprintf(stderr, "could not make the source movie (is ffmpeg installed?)\n");
      return 1;
    }
    std::vector<double> rates, cores;
    for (int run = 0; run < runs; ++run) {
      const std::string loop = dir.file("loop-" + std::to_string(run) + ".mov");
      std::filesystem::remove(loop);
      media::MovieConverter converter;
      std::promise<Result<media::ConvertedMovie>> done;
      const double cpu0 = cpuSeconds();
      const auto start = Clock::now();
      converter.convert(movie, loop, nullptr, [&](Result<media::ConvertedMovie> r) { done.set_value(std::move(r)); });
      Result<media::ConvertedMovie> outcome = done.get_future().get();
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double cpu = cpuSeconds() - cpu0;
      if (!outcome) {
        std::fprintf(stderr, "conversion failed: %s\n", outcome.error().message.c_str());
        return 1;
      }
      // What was measured must be what is named: every frame converted and in the file.
      const size_t stored = testing::probePacketTimes(loop).size();
      if (outcome->frames != expected || static_cast<int64_t>(stored) != expected) {
        std::fprintf(stderr, "the loop holds %zu frames (reported %lld), not %lld\n", stored,
                     static_cast<long long>(outcome->frames), static_cast<long long>(expected));
        ok = false;
      }
      rates.push_back(expected / wall);
      cores.push_back(cpu / wall);
    }
    const double rate = median(rates);
    std::printf("%-24s %10.1f %12.2f %11.2f\n", source.name, rate, rate / 30, median(cores));
  }
  return ok ? 0 : 1;
}
