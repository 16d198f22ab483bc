// What the camera's outputs cost per 1280 × 720 frame: the BGRA → YUYV conversion (the one in use
// against libswscale; bench_loopback sets all candidates side by side), the loopback write path, and the whole loopback output as the process's
// CPU time per frame (multiply by 30 for the share of a core it takes with the output on).
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <time.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "extension/camera_outputs.h"
#include "extension/device_source.h"
#include "platform/media/frame.h"
#include "shared/camera_identity.h"
#include "platform/v4l2out/kernel_video_device_io.h"
#include "platform/v4l2out/loopback_output.h"
#include "platform/v4l2out/yuyv_conversion.h"

using namespace tamberlo;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

media::Frame variedFrame() {
  media::Frame frame = media::createPixelBuffer(kWidth, kHeight).value();
  media::PixelBufferLock lock(frame, media::kLockNone);
  uint32_t state = 7;
  for (size_t i = 0; i < frame->dataSize(); ++i) {
    state = state * 1664525u + 1013904223u;
    lock.data()[i] = static_cast<uint8_t>(state >> 24);
  }
  return frame;
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void BM_ConvertYUYV_InUse(benchmark::State& state) {
  const media::Frame frame = variedFrame();
  std::vector<uint8_t> out(v4l2out::yuyvBytesPerRow(kWidth) * kHeight);
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  for (auto _ : state) {
    v4l2out::convertBGRAToYUYV(lock.data(), frame->bytesPerRow(), out.data(), v4l2out::yuyvBytesPerRow(kWidth),
                               kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ConvertYUYV_InUse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// libswscale, unscaled, BT.601 limited range out of full-range RGB (its defaults).
void swscaleConvert(benchmark::State& state, AVPixelFormat target) {
  const media::Frame frame = variedFrame();
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, target, SWS_POINT,
                                       nullptr, nullptr, nullptr);
  if (!context) {
    state.SkipWithError("libswscale refused the conversion");
    return;
  }
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 2);
  uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
  int strides[4] = {kWidth * 2, 0, 0, 0};
  if (target == AV_PIX_FMT_YUV420P) {
    planes[1] = out.data() + kWidth * kHeight;
    planes[2] = planes[1] + kWidth * kHeight / 4;
    strides[0] = kWidth;
    strides[1] = strides[2] = kWidth / 2;
  }
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* source[4] = {lock.data(), nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {static_cast<int>(frame->bytesPerRow()), 0, 0, 0};
  for (auto _ : state) {
    sws_scale(context, source, sourceStrides, 0, kHeight, planes, strides);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(context);
}

void BM_ConvertYUYV_Swscale(benchmark::State& state) { swscaleConvert(state, AV_PIX_FMT_YUYV422); }
BENCHMARK(BM_ConvertYUYV_Swscale)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ConvertI420_Swscale(benchmark::State& state) { swscaleConvert(state, AV_PIX_FMT_YUV420P); }
BENCHMARK(BM_ConvertI420_Swscale)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What the writer thread does for one frame: lock, convert, write() to a character device.
void BM_LoopbackWritePath_DevNull(benchmark::State& state) {
  const media::Frame frame = variedFrame();
  v4l2out::KernelVideoDeviceIO io;
  const Result<int> opened = io.openDevice("/dev/null");
  if (!opened) {
    state.SkipWithError(("cannot open /dev/null: " + opened.error().message).c_str());
    return;
  }
  const int fd = *opened;
  std::vector<uint8_t> out(v4l2out::yuyvBytesPerRow(kWidth) * kHeight);
  for (auto _ : state) {
    media::PixelBufferLock lock(frame, media::kLockReadOnly);
    v4l2out::convertBGRAToYUYV(lock.data(), frame->bytesPerRow(), out.data(), v4l2out::yuyvBytesPerRow(kWidth),
                               kWidth, kHeight);
    benchmark::DoNotOptimize(io.writeBytes(fd, out.data(), out.size()));
  }
  io.closeDevice(fd);
}
BENCHMARK(BM_LoopbackWritePath_DevNull)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A loopback node that is /dev/null underneath: the ioctls answer as v4l2loopback does, with
// `readers` applications reading it.
class NullLoopback : public v4l2out::KernelVideoDeviceIO {
 public:
  explicit NullLoopback(uint32_t readers = 1) : readers(readers) {}
  std::vector<v4l2out::VideoNode> listNodes() override { return {{"/dev/null", "Tamberlo"}}; }
  Result<void> control(int, unsigned long request, void* argument) override {
    if (request == VIDIOC_QUERYCAP) {
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = {};
      std::strcpy(reinterpret_cast<char*>(capability->card), "Tamberlo");
      capability->capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE;
    } else if (request == VIDIOC_SUBSCRIBE_EVENT) {
      usagePending = true;
    } else if (request == VIDIOC_DQEVENT) {
      if (!usagePending.exchange(false)) return v4l2out::deviceError(ENOENT);
      auto* event = static_cast<v4l2_event*>(argument);
      *event = {};
      event->type = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;
      std::memcpy(event->u.data, &readers, sizeof readers);
    }
    return {};
  }
  Result<int> waitForEvent(int fd, int wakeFd, int timeoutMs) override {
    if (usagePending) return kDeviceEvent;
    return KernelVideoDeviceIO::waitForEvent(fd, wakeFd, timeoutMs);
  }
  Result<size_t> writeBytes(int fd, const void* data, size_t size) override {
    Result<size_t> n = KernelVideoDeviceIO::writeBytes(fd, data, size);
    {
      std::lock_guard lock(mutex);
      ++written;
    }
    wrote.notify_all();
    return n;
  }
  // Blocks (without spinning) until `count` frames have been written.
  void waitForWritten(uint64_t count) {
    std::unique_lock lock(mutex);
    wrote.wait(lock, [&] { return written >= count; });
  }
  uint64_t writtenSoFar() {
    std::lock_guard lock(mutex);
    return written;
  }

 private:
  std::mutex mutex;
  std::condition_variable wrote;
  uint64_t written = 0;
  std::atomic<bool> usagePending{false};
  const uint32_t readers;
};

std::unique_ptr<v4l2out::LoopbackOutput> startedOutput(const std::shared_ptr<NullLoopback>& io) {
  auto output = std::make_unique<v4l2out::LoopbackOutput>(v4l2out::LoopbackOutputSettings{}, io,
                                                          log::Logger("bench", "camera"));
  output->start();
  while (!output->isConsuming()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return output;
}

// The whole output as the extension would run it, frame after frame: the process's CPU time
// (all threads) per frame written. This thread sleeps while it waits.
void BM_LoopbackOutput_ProcessCpuPerFrame(benchmark::State& state) {
  auto io = std::make_shared<NullLoopback>();
  auto output = startedOutput(io);
  const media::Frame frame = variedFrame();
  const double cpuBefore = processCpuSeconds();
  uint64_t frames = 0;
  for (auto _ : state) {
    const uint64_t target = io->writtenSoFar() + 1;
    output->submit(frame);
    io->waitForWritten(target);
    ++frames;
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  output->stop();
  state.counters["cpu_ms_per_frame"] = frames ? cpu * 1000.0 / frames : 0.0;
  state.counters["core_percent_at_30fps"] = frames ? cpu * 30.0 * 100.0 / frames : 0.0;
}
BENCHMARK(BM_LoopbackOutput_ProcessCpuPerFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The extension's frame pump with the loopback output and no other client, over three seconds:
// the process's share of a core while an application reads the device (ticks, conversion,
// writes) and while none does (it should stay idle: no timer, no conversion).
void pumpWithLoopback(benchmark::State& state, uint32_t readers) {
  auto io = std::make_shared<NullLoopback>(readers);
  auto device = extension::DeviceSource::make(camera::kDeviceName);
  extension::CameraOutputs outputs(io);
  if (Result<void> configured = outputs.configure({"-pipewireOutput", "NO"}); !configured) {
    state.SkipWithError(configured.error().message.c_str());
    return;
  }
  outputs.start(*device);
  io->waitForWritten(1);  // the frame that lets applications find the camera
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double share = 0;
  for (auto _ : state) {
    const double cpuBefore = processCpuSeconds();
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    share = (processCpuSeconds() - cpuBefore) /
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  }
  state.counters["core_percent"] = share * 100.0;
  state.counters["frames_written"] = static_cast<double>(io->writtenSoFar());
  outputs.stop();
}
void BM_PumpWithLoopback_Reading(benchmark::State& state) { pumpWithLoopback(state, 1); }
void BM_PumpWithLoopback_NobodyReading(benchmark::State& state) { pumpWithLoopback(state, 0); }
BENCHMARK(BM_PumpWithLoopback_Reading)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);
BENCHMARK(BM_PumpWithLoopback_NobodyReading)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);

// What a tick pays on the timer queue: handing the frame over (on), or nothing to do (off).
void BM_LoopbackSubmit_On(benchmark::State& state) {
  auto io = std::make_shared<NullLoopback>();
  auto output = startedOutput(io);
  const media::Frame frame = variedFrame();
  for (auto _ : state) output->submit(frame);
  output->stop();
}
BENCHMARK(BM_LoopbackSubmit_On)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoopbackSubmit_Off(benchmark::State& state) {
  v4l2out::LoopbackOutputSettings settings;
  settings.enabled = false;
  v4l2out::LoopbackOutput output(settings, std::make_shared<NullLoopback>(), log::Logger("bench", "camera"));
  output.start();
  const media::Frame frame = variedFrame();
  for (auto _ : state) output.submit(frame);
}
BENCHMARK(BM_LoopbackSubmit_Off)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
