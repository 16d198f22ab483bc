#include "platform/pipewire/pipewire_output.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/base/latest_slot.h"
#include "platform/media/media_time.h"
#include "shared/camera_identity.h"

namespace tamberlo::pipewire {
namespace {

constexpr int kWidth = camera::kFrameWidth;
constexpr int kHeight = camera::kFrameHeight;
constexpr int kStride = kWidth * 4;
// A connection that breaks sooner than this waits a whole retry interval before the next one,
// so a daemon that accepts and then drops us cannot spin this thread.
constexpr auto kQuickReconnect = std::chrono::milliseconds(50);

void initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

timespec relative(std::chrono::nanoseconds delay) {
  delay = std::max(delay, std::chrono::nanoseconds(1));  // zero would disarm the timer
  return {static_cast<time_t>(delay.count() / 1000000000), static_cast<long>(delay.count() % 1000000000)};
}

}  // namespace

struct PipeWireOutput::Impl {
  Impl(PipeWireOutputSettings s, log::Logger l) : settings(std::move(s)), logger(std::move(l)) {}

  const PipeWireOutputSettings settings;
  const log::Logger logger;
  ConsumingHandler consumingHandler;  // set before start, then read only
  std::atomic<bool> consuming{false};
  std::atomic<uint32_t> node{kNoNode};

  // owner thread; the PipeWire objects below it are touched only with the thread loop locked
  pw_thread_loop* threadLoop = nullptr;
  pw_context* context = nullptr;
  spa_source* retryTimer = nullptr;
  spa_source* frameEvent = nullptr;

  // PipeWire thread (or the owner with the thread loop locked)
  pw_core* core = nullptr;
  spa_hook coreListener{};
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  std::chrono::steady_clock::time_point connectedAt{};
  std::string reportedTrouble;
  bool published = false;
  uint64_t sequence = 0;
  // The frame last copied into each of the node's buffers (see fillBuffer).
  std::unordered_map<pw_buffer*, media::Frame> copiedFrames;

  // guarded by mailboxMutex
  mutable std::mutex mailboxMutex;
  bool accepting = false;
  Statistics statistics;
  // The newest frame submitted and not yet copied: submit() puts (under mailboxMutex, against
  // stop()), the PipeWire thread takes. Counts the frames it drops.
  LatestSlot<media::Frame> mailbox;

  pw_loop* loop() const { return pw_thread_loop_get_loop(threadLoop); }
  void connect();
  void disconnect();
  void scheduleRetry(std::chrono::nanoseconds delay);
  void reportTrouble(log::Level level, const std::string& message);
  void setConsuming(bool value);
  void answerFormat(const spa_pod* format);
  void fillBuffer();
  void countDropped();

  static void onRetry(void* data, uint64_t expirations);
  static void onFrame(void* data, uint64_t count);
  static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onRemoveBuffer(void* data, pw_buffer* buffer);
  static void onProcess(void* data);
};

namespace {

const pw_core_events kCoreEvents = {
    .version = PW_VERSION_CORE_EVENTS,
    .error = PipeWireOutput::Impl::onCoreError,
};

const pw_stream_events kStreamEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .state_changed = PipeWireOutput::Impl::onStateChanged,
    .param_changed = PipeWireOutput::Impl::onParamChanged,
    .remove_buffer = PipeWireOutput::Impl::onRemoveBuffer,
    .process = PipeWireOutput::Impl::onProcess,
};

}  // namespace

PipeWireOutputSettings PipeWireOutputSettings::fromEnvironment() {
  PipeWireOutputSettings settings;
  if (const auto on = outputs::switchFromEnvironment("TAMBERLO_PIPEWIRE_OUTPUT")) settings.enabled = *on;
  return settings;
}

Result<void> PipeWireOutputSettings::applyArguments(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "-pipewireOutput") continue;
    Result<bool> on = outputs::switchArgument(arguments[i], arguments[i + 1]);
    if (!on) return std::move(on).error();
    enabled = *on;
    ++i;
  }
  return {};
}

log::Logger PipeWireOutput::defaultLogger() { return log::extensionLogger(); }

PipeWireOutput::PipeWireOutput(PipeWireOutputSettings settings, log::Logger logger)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(logger))) {}

PipeWireOutput::~PipeWireOutput() { stop(); }

void PipeWireOutput::setConsumingHandler(ConsumingHandler handler) { impl_->consumingHandler = std::move(handler); }

void PipeWireOutput::start() {
  Impl& d = *impl_;
  if (!d.settings.enabled || d.threadLoop) return;
  initializeOnce();
  d.threadLoop = pw_thread_loop_new("tamberlo.pw", nullptr);
  if (!d.threadLoop) {
    d.logger.error("cannot make a PipeWire thread loop (%s)", std::strerror(errno));
    return;
  }
  d.context = pw_context_new(d.loop(), nullptr, 0);
  d.retryTimer = pw_loop_add_timer(d.loop(), Impl::onRetry, &d);
  d.frameEvent = pw_loop_add_event(d.loop(), Impl::onFrame, &d);
  if (!d.context || !d.retryTimer || !d.frameEvent || pw_thread_loop_start(d.threadLoop) < 0) {
    d.logger.error("cannot start the PipeWire output (%s)", std::strerror(errno));
    if (d.context) pw_context_destroy(d.context);
    pw_thread_loop_destroy(d.threadLoop);  // also frees the loop's sources
    d.context = nullptr;
    d.threadLoop = nullptr;
    d.retryTimer = d.frameEvent = nullptr;
    return;
  }
  {
    std::lock_guard lock(d.mailboxMutex);
    d.accepting = true;
  }
  // The first attempt runs on the PipeWire thread too, so start() never waits on a daemon.
  pw_thread_loop_lock(d.threadLoop);
  d.scheduleRetry(std::chrono::nanoseconds(1));
  pw_thread_loop_unlock(d.threadLoop);
}

void PipeWireOutput::stop() {
  Impl& d = *impl_;
  if (!d.threadLoop) return;
  std::optional<media::Frame> dropped;  // let go of outside the lock: it may return to its pool
  {
    // After this no submit() signals the frame event, which is about to go.
    std::lock_guard lock(d.mailboxMutex);
    d.accepting = false;
    dropped = d.mailbox.take();
  }
  pw_thread_loop_lock(d.threadLoop);
  d.disconnect();
  pw_loop_destroy_source(d.loop(), d.retryTimer);
  pw_loop_destroy_source(d.loop(), d.frameEvent);
  pw_thread_loop_unlock(d.threadLoop);
  pw_thread_loop_stop(d.threadLoop);
  pw_context_destroy(d.context);
  pw_thread_loop_destroy(d.threadLoop);
  d.threadLoop = nullptr;
  d.context = nullptr;
  d.retryTimer = d.frameEvent = nullptr;
  d.reportedTrouble.clear();
  d.setConsuming(false);
}

void PipeWireOutput::submit(const media::Frame& frame) {
  Impl& d = *impl_;
  if (!frame || !d.consuming.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard lock(d.mailboxMutex);
    if (!d.accepting) return;
    d.mailbox.put(frame);
    // An eventfd write: never waits for the PipeWire thread.
    pw_loop_signal_event(d.loop(), d.frameEvent);
  }
}

bool PipeWireOutput::isConsuming() const { return impl_->consuming.load(); }

uint32_t PipeWireOutput::nodeID() const { return impl_->node.load(); }

PipeWireOutput::Statistics PipeWireOutput::statistics() const {
  std::lock_guard lock(impl_->mailboxMutex);
  Statistics statistics = impl_->statistics;
  statistics.framesDropped += impl_->mailbox.dropped();
  return statistics;
}

void PipeWireOutput::Impl::connect() {
  core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    reportTrouble(log::Level::Info, std::string("PipeWire is not reachable (") + std::strerror(errno) +
                                        "); the camera node is off until it is");
    scheduleRetry(settings.retryInterval);
    return;
  }
  connectedAt = std::chrono::steady_clock::now();
  pw_core_add_listener(core, &coreListener, &kCoreEvents, this);

  pw_properties* properties = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
      PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, settings.nodeName.c_str(),
      PW_KEY_NODE_DESCRIPTION, settings.nodeDescription.c_str(), PW_KEY_APP_NAME, camera::kDeviceName, nullptr);
  stream = pw_stream_new(core, settings.nodeName.c_str(), properties);
  if (!stream) {
    reportTrouble(log::Level::Error, std::string("cannot make the PipeWire camera node (") + std::strerror(errno) + ")");
    disconnect();
    scheduleRetry(settings.retryInterval);
    return;
  }
  pw_stream_add_listener(stream, &streamListener, &kStreamEvents, this);

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size = SPA_RECTANGLE(kWidth, kHeight);
  spa_fraction rate = SPA_FRACTION(static_cast<uint32_t>(camera::kFrameDurationTimescale),
                                   static_cast<uint32_t>(camera::kFrameDurationValue));
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate)));
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
  if (int rc = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1); rc < 0) {
    reportTrouble(log::Level::Error, std::string("cannot publish the PipeWire camera node (") + spa_strerror(rc) + ")");
    disconnect();
    scheduleRetry(settings.retryInterval);
  }
}

void PipeWireOutput::Impl::disconnect() {
  if (stream) {
    spa_hook_remove(&streamListener);
    pw_stream_destroy(stream);
    stream = nullptr;
  }
  // The listener is gone before the stream lets go of its buffers, so no remove_buffer comes
  // for them: the frames they held are let go here.
  copiedFrames.clear();
  if (core) {
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
  }
  published = false;
  node = kNoNode;
  setConsuming(false);
}

void PipeWireOutput::Impl::scheduleRetry(std::chrono::nanoseconds delay) {
  timespec value = relative(delay);
  pw_loop_update_timer(loop(), retryTimer, &value, nullptr, false);
}

void PipeWireOutput::Impl::reportTrouble(log::Level level, const std::string& message) {
  // Retrying every few seconds must not fill the log: each distinct trouble is told once.
  if (message == reportedTrouble) return;
  reportedTrouble = message;
  logger.log(level, "%s", message.c_str());
}

void PipeWireOutput::Impl::setConsuming(bool value) {
  if (consuming.exchange(value) != value && consumingHandler) consumingHandler(value);
}

void PipeWireOutput::Impl::countDropped() {
  std::lock_guard lock(mailboxMutex);
  ++statistics.framesDropped;
}

void PipeWireOutput::Impl::onRetry(void* data, uint64_t) {
  auto* d = static_cast<Impl*>(data);
  d->disconnect();
  d->connect();
}

void PipeWireOutput::Impl::onFrame(void* data, uint64_t) {
  auto* d = static_cast<Impl*>(data);
  // As the graph's driver, the node starts a cycle for each frame; the cycle calls onProcess.
  if (d->stream && d->consuming.load()) pw_stream_trigger_process(d->stream);
}

void PipeWireOutput::Impl::onCoreError(void* data, uint32_t id, int, int res, const char* message) {
  auto* d = static_cast<Impl*>(data);
  if (id != PW_ID_CORE) return;
  if (res != -EPIPE) {
    d->reportTrouble(log::Level::Error, std::string("PipeWire refused a request (") +
                                            (message ? message : spa_strerror(res)) + ")");
    return;
  }
  // The daemon went away. Objects cannot be destroyed from inside their own callbacks, so the
  // reconnection runs from the timer.
  d->logger.info("PipeWire connection lost (%s)", message ? message : spa_strerror(res));
  d->setConsuming(false);
  d->node = kNoNode;
  const bool young = std::chrono::steady_clock::now() - d->connectedAt < d->settings.retryInterval;
  d->scheduleRetry(young ? std::chrono::nanoseconds(d->settings.retryInterval) : kQuickReconnect);
}

void PipeWireOutput::Impl::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* d = static_cast<Impl*>(data);
  switch (state) {
    case PW_STREAM_STATE_PAUSED:
      if (!d->published) {
        d->published = true;
        d->node = pw_stream_get_node_id(d->stream);
        d->reportedTrouble.clear();
        d->logger.notice("camera node \"%s\" published on PipeWire (node %u)", d->settings.nodeName.c_str(),
                         d->node.load());
      }
      d->setConsuming(false);
      break;
    case PW_STREAM_STATE_STREAMING:
      d->setConsuming(true);
      break;
    case PW_STREAM_STATE_ERROR:
      d->reportTrouble(log::Level::Error, std::string("PipeWire camera node failed (") + (error ? error : "") + ")");
      d->setConsuming(false);
      d->scheduleRetry(d->settings.retryInterval);
      break;
    case PW_STREAM_STATE_UNCONNECTED:
    case PW_STREAM_STATE_CONNECTING:
      d->setConsuming(false);
      break;
  }
}

void PipeWireOutput::Impl::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* d = static_cast<Impl*>(data);
  if (id == SPA_PARAM_Format && param) d->answerFormat(param);
}

// The one format is fixed, so the answer is too: whole frames in shared memory (memfd), and a
// header carrying each frame's time.
void PipeWireOutput::Impl::answerFormat(const spa_pod* format) {
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(format, &info) < 0 || info.size.width != static_cast<uint32_t>(kWidth) ||
      info.size.height != static_cast<uint32_t>(kHeight)) {
    reportTrouble(log::Level::Error, "PipeWire offered a camera format other than 1280x720 BGRA");
    return;
  }
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(kStride * kHeight), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kStride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(stream, params, 2);
}

// A buffer that goes lets go of the frame last copied into it (see fillBuffer).
void PipeWireOutput::Impl::onRemoveBuffer(void* data, pw_buffer* buffer) {
  static_cast<Impl*>(data)->copiedFrames.erase(buffer);
}

void PipeWireOutput::Impl::onProcess(void* data) { static_cast<Impl*>(data)->fillBuffer(); }

void PipeWireOutput::Impl::fillBuffer() {
  const media::Frame frame = mailbox.take().value_or(nullptr);
  if (!frame) return;
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
  if (!buffer) {  // every buffer is with a consumer: this frame is lost, the next may go
    countDropped();
    return;
  }
  spa_data& plane = buffer->buffer->datas[0];
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const bool fits = lock.ok() && frame->width() == kWidth && frame->height() == kHeight &&
                    frame->bytesPerRow() >= static_cast<size_t>(kStride) && plane.data &&
                    plane.maxsize >= static_cast<uint32_t>(kStride * kHeight);
  if (!fits) {
    plane.chunk->size = 0;
    pw_stream_queue_buffer(stream, buffer);
    countDropped();
    return;
  }
  // Each buffer of the node keeps a reference to the frame last copied into it. While that
  // reference lives, the frame's buffer cannot go back to its pool and be drawn again, so the
  // same buffer offered again still holds those pixels and the copy can be skipped. A still
  // picture on air (the application sends the same buffer again and again, the placeholder is
  // one buffer) then costs no copy at all; the node's few buffers pin at most as many frames.
  media::Frame& held = copiedFrames[buffer];
  if (held.get() != frame.get()) {
    auto* destination = static_cast<uint8_t*>(plane.data);
    for (int row = 0; row < kHeight; ++row) {
      std::memcpy(destination + row * kStride, lock.data() + row * frame->bytesPerRow(), kStride);
    }
    held = frame;
  }
  plane.chunk->offset = 0;
  plane.chunk->size = kStride * kHeight;
  plane.chunk->stride = kStride;
  plane.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = 0;
    header->offset = 0;
    header->pts = static_cast<int64_t>(media::hostTimeNanoseconds(media::hostTimeNow()));
    header->dts_offset = 0;
    header->seq = sequence++;
  }
  pw_stream_queue_buffer(stream, buffer);
  std::lock_guard guard(mailboxMutex);
  ++statistics.framesSent;
}

}  // namespace tamberlo::pipewire
