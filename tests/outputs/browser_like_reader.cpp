/*
 * Connects to a PipeWire node as a video consumer, offering the formats a browser's camera capture
 * would, and records what arrives. Starting it builds a thread loop, context, core and stream.
 * From then on PipeWire's callbacks settle the format, check each buffer, and note its arrival
 * time and centre pixel. Those callbacks and the test's threads share their results under one
 * mutex, while the PipeWire objects are handled under the thread loop's own lock. A whole picture
 * is copied only when a test asks for the next one. A separate function turns the arrival times
 * into a frame rate and a largest gap.
 */
#include "tests/outputs/browser_like_reader.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tamberlo::outputs::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The formats WebRTC's capture turns into its own pixel types, in its order; MJPG comes last.
constexpr spa_video_format kRawFormats[] = {
    SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_UYVY,
    SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_RGB,
    SPA_VIDEO_FORMAT_BGR,  SPA_VIDEO_FORMAT_RGB16,
};

// Used twice: to report a problem when the format is settled, and to leave out frames in such a
// format afterwards.
bool isAcceptedRawFormat(uint32_t format) {
  return std::find(std::begin(kRawFormats), std::end(kRawFormats), format) != std::end(kRawFormats);
}

// Zero also stands for a format that is accepted but not read. If I420 or NV12 is settled on, no
// problem is reported, yet its frames are not counted.
uint32_t bytesPerPixel(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRA:
    case SPA_VIDEO_FORMAT_RGBA:
    case SPA_VIDEO_FORMAT_ARGB:
      return 4;
    case SPA_VIDEO_FORMAT_RGB:
    case SPA_VIDEO_FORMAT_BGR:
      return 3;
    case SPA_VIDEO_FORMAT_RGB16:
    case SPA_VIDEO_FORMAT_YUY2:
    case SPA_VIDEO_FORMAT_UYVY:
      return 2;
    default:
      return 0;  // planar: the tests read packed formats only
  }
}

// Builds one format offer inside the caller's builder. The result points into that builder's
// storage, which must stay alive until the stream has been connected. `format` is ignored for
// MJPG.
const spa_pod* buildFormat(spa_pod_builder* builder, bool mjpg, uint32_t format) {
  spa_pod_frame frame;
  spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
  if (mjpg) {
    spa_pod_builder_add(builder, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
  } else {
    spa_pod_builder_add(builder, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_Id(format), 0);
  }
  spa_rectangle preferred = SPA_RECTANGLE(1280, 720);
  spa_rectangle smallest = SPA_RECTANGLE(1, 1);
  spa_rectangle largest = SPA_RECTANGLE(4096, 4096);
  // The first value is a preference and the other two are the limits, so the node can settle on
  // any size from 1 × 1 to 4096 × 4096.
  spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest), 0);
  spa_fraction preferredRate = SPA_FRACTION(30, 1);
  // A lower limit of 0/1 also admits nodes that announce a variable rate.
  spa_fraction slowest = SPA_FRACTION(0, 1);
  spa_fraction fastest = SPA_FRACTION(INT32_MAX, 1);
  spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&preferredRate, &slowest, &fastest), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

}  // namespace

// State shared between PipeWire's callbacks, which get a raw pointer to it, and the reader's
// public methods. It must therefore outlive the stream.
struct BrowserLikeReader::Impl {
  explicit Impl(std::string t) : target(std::move(t)) {}

  const std::string target;
  pw_thread_loop* threadLoop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  // PipeWire links this hook into the stream's listener list, so it is removed before the stream
  // is destroyed.
  spa_hook streamListener{};

  mutable std::mutex mutex;  // guards what follows
  std::condition_variable frameArrived;
  bool isStreaming = false;
  Negotiated format;
  std::string problem;
  // Holds only frames that passed the checks in read(), oldest first.
  std::vector<Clock::time_point> times;
  std::array<uint8_t, 4> centre{};
  // Set by nextFrame() and cleared by read() once the copy is complete, so the change back to
  // false is the signal that `keptFrame` is ready.
  bool wantFrame = false;
  std::vector<uint8_t> keptFrame;

  // Keeps the first problem, since later ones are often its consequences. It takes the mutex
  // itself, so it must not be called with the mutex held.
  void fail(const std::string& why) {
    std::lock_guard lock(mutex);
    if (problem.empty()) problem = why;
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* d = static_cast<Impl*>(data);
    std::lock_guard lock(d->mutex);
    // Any state other than streaming clears the flag, including a pause.
    d->isStreaming = state == PW_STREAM_STATE_STREAMING;
    if (state == PW_STREAM_STATE_ERROR && d->problem.empty()) d->problem = error ? error : "stream error";
  }

  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* d = static_cast<Impl*>(data);
    // PipeWire passes a null format when it is cleared. The last one settled is then kept for the
    // tests to look at.
    if (id != SPA_PARAM_Format || !param) return;
    d->answerFormat(param);
  }

  // Checks the format the two sides settled on, publishes it, and replies with the buffers and
  // metadata this reader wants. An MJPG format is published with `raw` left false, so its frames
  // are dequeued but not read.
  void answerFormat(const spa_pod* param) {
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) {
      fail("the node offered no video format");
      return;
    }
    Negotiated fixed;
    fixed.fixed = true;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
      spa_video_info_raw info{};
      if (spa_format_video_raw_parse(param, &info) < 0) {
        fail("the node's raw format does not parse");
        return;
      }
      fixed.raw = true;
      fixed.videoFormat = info.format;
      fixed.width = info.size.width;
      fixed.height = info.size.height;
      fixed.rateNumerator = info.framerate.num;
      fixed.rateDenominator = info.framerate.denom;
      // An unsupported format is reported but still published below, so a test can see both the
      // problem and the format that caused it.
      if (!isAcceptedRawFormat(info.format)) {
        fail("Unsupported PipeWire pixel format " + std::to_string(info.format));
      }
    }
    {
      std::lock_guard lock(mutex);
      // Assigned in one go under the mutex, so a reader on another thread cannot see a half-filled
      // format.
      format = fixed;
    }
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // Each memory type is one bit, shifted by its enum value, so the node may use whichever of the
    // three it has.
    const int types = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf) | (1 << SPA_DATA_MemPtr);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(types)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // The header and crop metadata are only requested. read() does not look at either of them.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(stream, params, 3);
  }

  static void onProcess(void* data) { static_cast<Impl*>(data)->process(); }

  void process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) return;
    read(*buffer->buffer);
    // The buffer goes back even when read() rejected it. Otherwise the stream would run out of
    // buffers and the frames would stop.
    pw_stream_queue_buffer(stream, buffer);
  }

  // Checks one buffer against the settled format and records it. A buffer that fails a check is
  // dropped silently and does not count as an arrival.
  void read(const spa_buffer& buffer) {
    std::unique_lock lock(mutex);
    const uint32_t pixelBytes = bytesPerPixel(format.videoFormat);
    if (!format.raw || !isAcceptedRawFormat(format.videoFormat) || pixelBytes == 0 || buffer.n_datas < 1) return;
    const spa_data& plane = buffer.datas[0];
    const uint32_t rowBytes = format.width * pixelBytes;
    const uint32_t stride = plane.chunk->stride > 0 ? static_cast<uint32_t>(plane.chunk->stride) : rowBytes;
    // The last row needs no padding after it. For 1280 × 720 BGRA with a stride of 5376 that makes
    // 5376 × 719 + 5120 = 3,870,464 bytes.
    const uint64_t needed = static_cast<uint64_t>(stride) * (format.height - 1) + rowBytes;
    if (!plane.data || plane.chunk->size < needed || plane.chunk->offset + needed > plane.maxsize) return;
    const auto* pixels = static_cast<const uint8_t*>(plane.data) + plane.chunk->offset;
    times.push_back(Clock::now());
    // For 1280 × 720 BGRA without padding this is byte 360 × 5120 + 640 × 4 = 1,845,760.
    const uint8_t* middle = pixels + static_cast<size_t>(format.height / 2) * stride + (format.width / 2) * pixelBytes;
    // Cleared first, so that a format with fewer than four bytes per pixel leaves zeros in the
    // rest instead of the previous frame's values.
    centre = {};
    std::memcpy(centre.data(), middle, std::min<uint32_t>(pixelBytes, 4));
    if (wantFrame) {
      keptFrame.resize(static_cast<size_t>(rowBytes) * format.height);
      // Copied row by row to drop the padding, so the caller gets exactly width × height × bytes
      // per pixel.
      for (uint32_t row = 0; row < format.height; ++row) {
        std::memcpy(keptFrame.data() + static_cast<size_t>(row) * rowBytes, pixels + static_cast<size_t>(row) * stride,
                    rowBytes);
      }
      wantFrame = false;
    }
    // Unlocked first so that a woken waiter does not run straight into a held mutex.
    lock.unlock();
    frameArrived.notify_all();
  }
};

namespace {

// The stream keeps a pointer to this table, so it has to be static rather than a local of start().
const pw_stream_events kEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .state_changed = BrowserLikeReader::Impl::onStateChanged,
    .param_changed = BrowserLikeReader::Impl::onParamChanged,
    .process = BrowserLikeReader::Impl::onProcess,
};

}  // namespace

BrowserLikeReader::BrowserLikeReader(std::string target) : impl_(std::make_unique<Impl>(std::move(target))) {}

// Stops the callbacks before the state they point to is freed.
BrowserLikeReader::~BrowserLikeReader() { stop(); }

// Success means only that the connection was requested. The format, the streaming state and later
// errors arrive through the callbacks, so callers have to watch streaming() and error().
Result<void> BrowserLikeReader::start() {
  Impl& d = *impl_;
  pw_init(nullptr, nullptr);
  d.threadLoop = pw_thread_loop_new("test-browser-reader", nullptr);
  if (!d.threadLoop) return posixError(errno, "cannot make a thread loop");
  pw_thread_loop_lock(d.threadLoop);
  // Unlocks before stop(), which takes the lock itself and has to join the loop's thread without
  // it. The error is built before this is called, so the clean-up cannot change errno first.
  auto unlockWith = [&](Error error) -> Result<void> {
    pw_thread_loop_unlock(d.threadLoop);
    stop();
    return error;
  };
  d.context = pw_context_new(pw_thread_loop_get_loop(d.threadLoop), nullptr, 0);
  if (!d.context) return unlockWith(posixError(errno, "cannot make a PipeWire context"));
  // Started with the lock held, so the loop's thread cannot dispatch events until the set-up is
  // done.
  if (pw_thread_loop_start(d.threadLoop) < 0) return unlockWith(posixError(errno, "cannot start the thread loop"));
  d.core = pw_context_connect(d.context, nullptr, 0);
  if (!d.core) return unlockWith(posixError(errno, std::string("cannot reach PipeWire: ") + std::strerror(errno)));
  // pw_stream_new() takes ownership of the properties, so they are not freed here.
  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                        PW_KEY_TARGET_OBJECT, d.target.c_str(), nullptr);
  d.stream = pw_stream_new(d.core, "browser-like reader", properties);
  if (!d.stream) return unlockWith(posixError(errno, "cannot make the reader's stream"));
  // Added before connecting, so that the first state and format changes are not missed.
  pw_stream_add_listener(d.stream, &d.streamListener, &kEvents, &d);

  uint8_t storage[4096];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  std::vector<const spa_pod*> params;
  // The order of the offers expresses preference, so the ten raw formats go in as listed and MJPG
  // follows as the eleventh.
  for (spa_video_format format : kRawFormats) params.push_back(buildFormat(&builder, false, format));
  params.push_back(buildFormat(&builder, true, 0));
  // No reconnecting means the reader does not move to another camera when its target goes away.
  // Mapping the buffers is what gives read() a usable data pointer.
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (int rc = pw_stream_connect(d.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params.data(),
                                 static_cast<uint32_t>(params.size()));
      rc < 0) {
    // PipeWire returns a negative errno value here, hence the changed sign.
    return unlockWith(posixError(-rc, std::string("cannot connect the reader: ") + spa_strerror(rc)));
  }
  pw_thread_loop_unlock(d.threadLoop);
  return {};
}

// Takes down whatever start() managed to build, so it serves failed starts as well, and a second
// call does nothing. The recorded frames, format and problem stay readable afterwards.
void BrowserLikeReader::stop() {
  Impl& d = *impl_;
  if (!d.threadLoop) return;
  pw_thread_loop_lock(d.threadLoop);
  if (d.stream) {
    spa_hook_remove(&d.streamListener);
    pw_stream_destroy(d.stream);
    d.stream = nullptr;
  }
  if (d.core) {
    pw_core_disconnect(d.core);
    d.core = nullptr;
  }
  pw_thread_loop_unlock(d.threadLoop);
  // Joins the loop's thread, which needs the lock to finish, so the lock must be released first.
  // The context goes after that, and the loop it runs on goes last.
  pw_thread_loop_stop(d.threadLoop);
  if (d.context) pw_context_destroy(d.context);
  pw_thread_loop_destroy(d.threadLoop);
  d.context = nullptr;
  d.threadLoop = nullptr;
  std::lock_guard lock(d.mutex);
  d.isStreaming = false;
}

bool BrowserLikeReader::streaming() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->isStreaming;
}

BrowserLikeReader::Negotiated BrowserLikeReader::negotiated() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->format;
}

std::string BrowserLikeReader::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->problem;
}

std::vector<std::chrono::steady_clock::time_point> BrowserLikeReader::arrivals() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->times;
}

size_t BrowserLikeReader::frameCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->times.size();
}

std::array<uint8_t, 4> BrowserLikeReader::centrePixel() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->centre;
}

// Waits for a frame that arrives after the call, not one already seen. An empty result means that
// none came in time.
std::vector<uint8_t> BrowserLikeReader::nextFrame(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->keptFrame.clear();
  impl_->wantFrame = true;
  impl_->frameArrived.wait_for(lock, timeout, [&] { return !impl_->wantFrame; });
  // After a time-out this withdraws the request, so that a late frame is not copied for nobody.
  impl_->wantFrame = false;
  return std::move(impl_->keptFrame);
}

// Expects the arrivals in rising order, as the binary search needs them, and counts those at or
// after `from`. With fewer than two there is no interval, so only the count is filled in.
ArrivalFigures arrivalFigures(const std::vector<std::chrono::steady_clock::time_point>& arrivals,
                              std::chrono::steady_clock::time_point from) {
  ArrivalFigures figures;
  auto first = std::lower_bound(arrivals.begin(), arrivals.end(), from);
  figures.frames = static_cast<size_t>(arrivals.end() - first);
  if (figures.frames < 2) return figures;
  for (auto it = first + 1; it != arrivals.end(); ++it) {
    figures.largestGap =
        std::max(figures.largestGap, std::chrono::duration_cast<std::chrono::microseconds>(*it - *(it - 1)));
  }
  const double seconds = std::chrono::duration<double>(arrivals.back() - *first).count();
  // Counts intervals rather than frames: arrivals at 0, 40, 80 and 200 ms give 3 / 0.2 s = 15
  // frames per second, with a largest gap of 120 ms. The test for zero avoids a division when all
  // times are equal.
  figures.framesPerSecond = seconds > 0 ? (figures.frames - 1) / seconds : 0;
  return figures;
}

}  // namespace tamberlo::outputs::testing
