// The loopback writer per 1280 × 720 frame: the BGRA → YUYV converters side by side (the one in
// use, libyuv's, against libswscale and two loops of our own), and the writer as the extension
// runs it, on the stand-in device, with one reader and with none: its thread's CPU per frame
// (conversion and write) and the rate the reader gets.
//
// Every figure is checked for being what it names, and the program ends with status 1 when one
// is not: each converter's picture against the BT.601 reference, the reader's 30 frames a
// second, no frame and no CPU without a reader.
#include <benchmark/benchmark.h>
#include <dirent.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "extension/camera_outputs.h"
#include "extension/device_source.h"
#include "platform/v4l2out/yuyv_conversion.h"
#include "shared/camera_identity.h"
#include "tests/outputs/fake_loopback_device.h"

using namespace tamberlo;
using v4l2out::testing::FakeLoopbackDevice;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr size_t kSourceStride = kWidth * 4, kYuyvStride = kWidth * 2;
bool gFailed = false;

void fail(benchmark::State& state, const std::string& why) {
  std::fprintf(stderr, "bench_loopback: %s\n", why.c_str());
  gFailed = true;
  state.SkipWithError(why.c_str());
}

std::vector<uint8_t> variedPicture() {
  std::vector<uint8_t> picture(kSourceStride * kHeight);
  uint32_t seed = 7;
  for (auto& byte : picture) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return picture;
}

// How far a YUYV picture is from BT.601 limited range computed exactly (each pair's chroma from
// its mean colour).
struct Deviation {
  int worstLuma = 0;
  double meanChroma = 0;
};
Deviation deviationFromReference(const std::vector<uint8_t>& bgra, const std::vector<uint8_t>& yuyv) {
  Deviation d;
  double chromaSum = 0;
  for (size_t pair = 0; pair < bgra.size() / 8; ++pair) {
    const uint8_t* p = &bgra[pair * 8];
    const uint8_t* out = &yuyv[pair * 4];
    auto luma = [](double r, double g, double b) { return 16.0 + 219.0 * (0.299 * r + 0.587 * g + 0.114 * b) / 255.0; };
    const double r = (p[2] + p[6]) / 2.0, g = (p[1] + p[5]) / 2.0, b = (p[0] + p[4]) / 2.0;
    const double cb = 128.0 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255.0;
    const double cr = 128.0 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255.0;
    d.worstLuma = std::max({d.worstLuma, static_cast<int>(std::lround(std::abs(out[0] - luma(p[2], p[1], p[0])))),
                            static_cast<int>(std::lround(std::abs(out[2] - luma(p[6], p[5], p[4]))))});
    chromaSum += std::abs(out[1] - cb) + std::abs(out[3] - cr);
  }
  d.meanChroma = chromaSum / (bgra.size() / 4);
  return d;
}

// The plain loop the writer had before, 16-bit fractions, one byte at a time.
constexpr int32_t kYR = 16829, kYG = 33039, kYB = 6416;
constexpr int32_t kCbR = -9714, kCbG = -19070, kCbB = 28784;
constexpr int32_t kCrR = 28784, kCrG = -24103, kCrB = -4681;
constexpr int32_t kLumaOffset = (16 << 16) + (1 << 15);
constexpr int32_t kChromaOffset = (128 << 17) + (1 << 16);

void plainLoop(const uint8_t* source, uint8_t* destination) {
  for (int row = 0; row < kHeight; ++row) {
    const uint8_t* src = source + row * kSourceStride;
    uint8_t* dst = destination + row * kYuyvStride;
    for (int i = 0; i < kWidth / 2; ++i, src += 8, dst += 4) {
      const int32_t bs = src[0] + src[4], gs = src[1] + src[5], rs = src[2] + src[6];
      dst[0] = static_cast<uint8_t>((kYR * src[2] + kYG * src[1] + kYB * src[0] + kLumaOffset) >> 16);
      dst[1] = static_cast<uint8_t>((kCbR * rs + kCbG * gs + kCbB * bs + kChromaOffset) >> 17);
      dst[2] = static_cast<uint8_t>((kYR * src[6] + kYG * src[5] + kYB * src[4] + kLumaOffset) >> 16);
      dst[3] = static_cast<uint8_t>((kCrR * rs + kCrG * gs + kCrB * bs + kChromaOffset) >> 17);
    }
  }
}

// The same arithmetic a word at a time (a pixel in, a pair out), which the compiler vectorises;
// built for AVX2 and for the baseline, picked at load time.
__attribute__((target_clones("avx2", "default"))) void wordRow(const uint32_t* __restrict src,
                                                                uint32_t* __restrict dst, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    const uint32_t w0 = src[2 * i], w1 = src[2 * i + 1];
    const int32_t b0 = w0 & 255, g0 = (w0 >> 8) & 255, r0 = (w0 >> 16) & 255;
    const int32_t b1 = w1 & 255, g1 = (w1 >> 8) & 255, r1 = (w1 >> 16) & 255;
    const int32_t bs = b0 + b1, gs = g0 + g1, rs = r0 + r1;
    const uint32_t y0 = static_cast<uint32_t>(kYR * r0 + kYG * g0 + kYB * b0 + kLumaOffset) >> 16;
    const uint32_t y1 = static_cast<uint32_t>(kYR * r1 + kYG * g1 + kYB * b1 + kLumaOffset) >> 16;
    const uint32_t cb = static_cast<uint32_t>(kCbR * rs + kCbG * gs + kCbB * bs + kChromaOffset) >> 17;
    const uint32_t cr = static_cast<uint32_t>(kCrR * rs + kCrG * gs + kCrB * bs + kChromaOffset) >> 17;
    dst[i] = y0 | (cb << 8) | (y1 << 16) | (cr << 24);
  }
}

void vectorisedLoop(const uint8_t* source, uint8_t* destination) {
  for (int row = 0; row < kHeight; ++row) {
    wordRow(reinterpret_cast<const uint32_t*>(source + row * kSourceStride),
            reinterpret_cast<uint32_t*>(destination + row * kYuyvStride), kWidth / 2);
  }
}

// Each converter must give the reference picture: luma within 1 (2 for libswscale, which rounds
// on its own), chroma within 1.5 on average.
template <typename Convert>
void measureConverter(benchmark::State& state, Convert convert, int lumaTolerance = 1) {
  const std::vector<uint8_t> picture = variedPicture();
  std::vector<uint8_t> yuyv(kYuyvStride * kHeight, 0);
  for (auto _ : state) {
    convert(picture.data(), yuyv.data());
    benchmark::DoNotOptimize(yuyv.data());
    benchmark::ClobberMemory();
  }
  const Deviation d = deviationFromReference(picture, yuyv);
  state.counters["worst_luma_off"] = d.worstLuma;
  state.counters["mean_chroma_off"] = d.meanChroma;
  if (d.worstLuma > lumaTolerance || d.meanChroma > 1.5) {
    fail(state, "the output is not the picture in YUYV (luma off by " + std::to_string(d.worstLuma) +
                    ", chroma by " + std::to_string(d.meanChroma) + " on average)");
  }
}

void BM_Convert_Libyuv_InUse(benchmark::State& state) {
  measureConverter(state, [](const uint8_t* s, uint8_t* d) {
    v4l2out::convertBGRAToYUYV(s, kSourceStride, d, kYuyvStride, kWidth, kHeight);
  });
}
void BM_Convert_PlainLoop(benchmark::State& state) { measureConverter(state, plainLoop); }
void BM_Convert_OwnVectorisedLoop(benchmark::State& state) { measureConverter(state, vectorisedLoop); }

void BM_Convert_Swscale(benchmark::State& state) {
  // Its defaults are BT.601 limited range out of full-range RGB; bilinear so that a pair's
  // chroma comes from both its pixels, as ours does.
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUYV422,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!context) return fail(state, "libswscale refused the conversion");
  measureConverter(
      state,
      [&](const uint8_t* s, uint8_t* d) {
        const uint8_t* source[4] = {s, nullptr, nullptr, nullptr};
        const int sourceStrides[4] = {static_cast<int>(kSourceStride), 0, 0, 0};
        uint8_t* planes[4] = {d, nullptr, nullptr, nullptr};
        const int strides[4] = {static_cast<int>(kYuyvStride), 0, 0, 0};
        sws_scale(context, source, sourceStrides, 0, kHeight, planes, strides);
      },
      2);
  sws_freeContext(context);
}

BENCHMARK(BM_Convert_Libyuv_InUse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Convert_Swscale)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Convert_OwnVectorisedLoop)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Convert_PlainLoop)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// CPU time a thread of this process has run, from the scheduler's own accounting (nanoseconds,
// unlike the ticks of /proc/.../stat); -1 when no thread has that name.
int64_t threadCpuNanoseconds(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int64_t found = -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    int64_t running = 0;
    if (std::ifstream(task + "/schedstat") >> running) found = running;
  }
  closedir(tasks);
  return found;
}

// The extension's pump and loopback output, as it runs them, on a stand-in node that keeps no
// images but copies each as the driver does. With a reader: the writer thread's CPU per frame
// and the rate; without: nothing at all may happen after the first frame.
void writerOnStandIn(benchmark::State& state, int readers, bool clientUsageEvents) {
  auto fake = std::make_shared<FakeLoopbackDevice>();
  fake->setKeepImages(false);
  FakeLoopbackDevice::Node node;
  node.name = node.card = camera::kLoopbackCardLabel;
  node.readers = readers;
  node.clientUsageEvents = clientUsageEvents;
  fake->addNode("/dev/video7", node);
  auto device = extension::DeviceSource::make(camera::kDeviceName);
  extension::CameraOutputs outputs(fake);
  if (Result<void> configured = outputs.configure({"-pipewireOutput", "NO"}); !configured) {
    return fail(state, configured.error().message);
  }
  outputs.start(*device);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fake->writeCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fake->writeCount() == 0) return fail(state, "the writer never wrote its first frame");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pump settles (or stops)

  double seconds = 0, frames = 0, cpuMs = 0;
  for (auto _ : state) {
    const size_t writesBefore = fake->writeCount();
    const int64_t cpuBefore = threadCpuNanoseconds("tamberlo.v4l2");
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int64_t cpuAfter = threadCpuNanoseconds("tamberlo.v4l2");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    frames = static_cast<double>(fake->writeCount() - writesBefore);
    if (cpuBefore < 0 || cpuAfter < 0) return fail(state, "no writer thread \"tamberlo.v4l2\" to measure");
    cpuMs = (cpuAfter - cpuBefore) / 1e6;
    state.SetIterationTime(seconds);
  }
  outputs.stop();
  state.counters["reader_fps"] = frames / seconds;
  state.counters["writer_cpu_ms_per_s"] = cpuMs / seconds;
  if (readers > 0) {
    state.counters["writer_cpu_ms_per_frame"] = frames > 0 ? cpuMs / frames : 0;
    if (frames / seconds < 28 || frames / seconds > 31) {
      fail(state, "the reader got " + std::to_string(frames / seconds) + " frames a second, not 30");
    }
  } else if (frames > 0 || cpuMs > 30) {
    fail(state, "without a reader the writer wrote " + std::to_string(frames) + " frames and ran " +
                    std::to_string(cpuMs) + " ms");
  }
}

void BM_Writer_OneReader_OpenersOnly(benchmark::State& state) { writerOnStandIn(state, 1, false); }
void BM_Writer_OneReader_ClientUsageEvents(benchmark::State& state) { writerOnStandIn(state, 1, true); }
void BM_Writer_NoReader_OpenersOnly(benchmark::State& state) { writerOnStandIn(state, 0, false); }
void BM_Writer_NoReader_ClientUsageEvents(benchmark::State& state) { writerOnStandIn(state, 0, true); }
#define WRITER_BENCHMARK(name) \
  BENCHMARK(name)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond)->ReportAggregatesOnly(true)
WRITER_BENCHMARK(BM_Writer_OneReader_OpenersOnly);
WRITER_BENCHMARK(BM_Writer_OneReader_ClientUsageEvents);
WRITER_BENCHMARK(BM_Writer_NoReader_OpenersOnly);
WRITER_BENCHMARK(BM_Writer_NoReader_ClientUsageEvents);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gFailed) std::fprintf(stderr, "bench_loopback: a figure is not what it names (see above)\n");
  return gFailed ? 1 : 0;
}
