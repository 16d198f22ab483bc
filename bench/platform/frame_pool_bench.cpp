// Taking a 1280 × 720 frame from the pool against creating a fresh memfd and touching its pages.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/media/frame.h"

using namespace tamberlo::media;

static void touchPages(const Frame& frame) {
  PixelBufferLock lock(frame, kLockNone);
  for (size_t off = 0; off < frame->dataSize(); off += 4096) lock.data()[off] = 1;
}

static void BM_PoolTake(benchmark::State& state) {
  auto& pool = PixelBufferPool::shared();
  touchPages(pool.create(1280, 720).value());  // warm: one buffer rests in the pool
  for (auto _ : state) {
    Frame frame = pool.create(1280, 720).value();
    benchmark::DoNotOptimize(frame.get());
  }
}
BENCHMARK(BM_PoolTake)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_FreshMemfdFirstTouch(benchmark::State& state) {
  for (auto _ : state) {
    Frame frame = createPixelBuffer(1280, 720).value();
    touchPages(frame);
    benchmark::DoNotOptimize(frame.get());
  }
}
BENCHMARK(BM_FreshMemfdFirstTouch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
