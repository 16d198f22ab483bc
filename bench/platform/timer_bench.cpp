// The 30 Hz timer that paces the camera, on a serial queue as the extension runs it: ticks per
// second and how late each tick runs after its deadline on the absolute grid, over three runs of
// five seconds. These were speed goals in the timer's tests; here they are figures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"

using namespace tamberlo::dispatch;
using namespace std::chrono_literals;

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main() {
  constexpr double period = 1.0 / 30;
  constexpr auto runLength = 5s;
  std::printf("TimerSource at 30 Hz on a user-interactive queue, %lld s runs\n",
              static_cast<long long>(std::chrono::seconds(runLength).count()));
  for (int run = 0; run < 3; ++run) {
    DispatchQueue queue("bench.timer", QoS::UserInteractive);
    auto timer = TimerSource::create(queue);
    std::mutex mutex;
    std::vector<Clock::time_point> ticks;
    timer->setEventHandler([&] {
      std::lock_guard lock(mutex);
      ticks.push_back(Clock::now());
    });
    const auto start = Clock::now() + 10ms;
    timer->schedule(start, period);
    timer->resume();
    std::this_thread::sleep_until(start + runLength);
    timer->cancel();
    std::lock_guard lock(mutex);
    // Each tick's lateness behind the latest grid point at or before it.
    std::vector<double> lateMs;
    for (const auto& t : ticks) {
      const double since = std::chrono::duration<double>(t - start).count();
      lateMs.push_back((since - std::floor(since / period) * period) * 1e3);
    }
    const double seconds = std::chrono::duration<double>(ticks.back() - start).count();
    std::printf("run %d: %zu ticks, %.2f per second; late by median %.2f ms, p99 %.2f ms, max %.2f ms\n", run,
                ticks.size(), (ticks.size() - 1) / seconds, percentile(lateMs, 0.5), percentile(lateMs, 0.99),
                percentile(lateMs, 1.0));
  }
  return 0;
}
