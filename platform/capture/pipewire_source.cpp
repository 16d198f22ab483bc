/*
 * Reads pictures from one PipeWire camera node for a capture session. The calls build on each
 * other: open() connects to the daemon and finds the node by name, start() connects a stream to it
 * and waits until it streams, and read() hands over one converted picture at a time. PipeWire's
 * callbacks run on the source's own loop thread, where they record what happened and wake the
 * waiting caller: open() and start() wait on the thread loop's signal, read() on a condition
 * variable. Dequeuing and converting happen on the reader's thread, with the loop locked.
 */
#include "platform/capture/pipewire_source.h"

#include <linux/videodev2.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/base/unique_fd.h"
#include "platform/capture/camera_portal.h"
#include "platform/capture/frame_converter.h"
#include "platform/capture/pipewire_support.h"
#include "platform/log/log.h"
#include "platform/media/media_time.h"
#include "shared/camera_identity.h"

namespace tamberlo::capture {
namespace {

// Long enough for a libcamera sensor to power up; short enough that a refusing node is told
// about while the person still looks at the status.
constexpr int kStartMs = 3000;
// How long the session manager may take to show the cameras to a connection from the portal.
constexpr int64_t kPortalGrantMs = 1500;
// What PipeWire and its tools call Tamberlo's reading of a camera.
constexpr const char* kStreamNodeName = "tamberlo-camera-input";
// A camera's own stamp further than this from the host clock is on some other clock.
constexpr int64_t kPlausibleStampNs = 10LL * 1000 * 1000 * 1000;

// In order of preference, as for V4L2: compressed first.
constexpr uint32_t kFormats[] = {SPA_VIDEO_FORMAT_ENCODED, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_NV12,
                                 SPA_VIDEO_FORMAT_I420};

// Raw pictures go to the converter under their V4L2 codes. Zero stands for a format outside
// kFormats, and answerFormat then leaves the format unknown.
uint32_t fourccOf(uint32_t videoFormat) {
  switch (videoFormat) {
    case SPA_VIDEO_FORMAT_ENCODED: return V4L2_PIX_FMT_MJPEG;
    case SPA_VIDEO_FORMAT_YUY2: return V4L2_PIX_FMT_YUYV;
    case SPA_VIDEO_FORMAT_NV12: return V4L2_PIX_FMT_NV12;
    case SPA_VIDEO_FORMAT_I420: return V4L2_PIX_FMT_YUV420;
    default: return 0;
  }
}

// Sizes in order of nearness to 1280 × 720 (by how far their area is from it, on a log scale):
// a camera that cannot give 720p gives the nearest of these, which the converter scales.
constexpr spa_rectangle kSizes[] = {{1280, 720}, {1280, 800}, {1280, 960}, {1024, 576}, {1600, 900},
                                    {960, 540},  {800, 600},  {1920, 1080}, {640, 480}, {640, 360}};

// Thirty asks for exactly 30/1; Any is a range that prefers it. They are separate so that
// connectStream can offer every size at 30 before it offers any size at another rate.
enum class Rate { Thirty, Any };

// One EnumFormat: `size` fixed, or any size when null.
const spa_pod* enumFormat(spa_pod_builder* b, uint32_t videoFormat, const spa_rectangle* size, Rate rate) {
  spa_rectangle preferred = SPA_RECTANGLE(static_cast<uint32_t>(camera::kFrameWidth), static_cast<uint32_t>(camera::kFrameHeight));
  spa_rectangle minSize = SPA_RECTANGLE(1, 1);
  spa_rectangle maxSize = SPA_RECTANGLE(8192, 8192);
  spa_rectangle fixed = size ? *size : preferred;
  spa_fraction thirty = SPA_FRACTION(30, 1);
  // PipeWire writes a variable frame rate as 0/1, so the range starts there to take in cameras
  // that announce one.
  spa_fraction minRate = SPA_FRACTION(0, 1);
  spa_fraction maxRate = SPA_FRACTION(1000, 1);
  spa_pod_frame frame;
  spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
  // MJPG is a media subtype of its own and carries no raw video format, so the "encoded" entry of
  // kFormats turns into a subtype here.
  if (videoFormat == SPA_VIDEO_FORMAT_ENCODED) {
    spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
  } else {
    spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_Id(videoFormat), 0);
  }
  if (size) {
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&fixed), 0);
  } else {
    // The first value of a range is the preferred one; the other two are the bounds, here 1 × 1 to
    // 8192 × 8192.
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &minSize, &maxSize), 0);
  }
  if (rate == Rate::Thirty) {
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&thirty), 0);
  } else {
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&thirty, &minRate, &maxRate), 0);
  }
  // The pop gives null when the builder's storage was too small for the pod; connectStream looks
  // for that after building them all.
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
}

// The stream reports its failure as text, so a busy device can be told from other errors by the
// word alone: "Device or resource busy" gives true and start() answers EBUSY. The lambda takes an
// unsigned char because tolower is undefined for negative values.
bool mentionsBusy(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("busy") != std::string::npos;
}

// Two locks divide the state. The loop lock covers the PipeWire objects and what the callbacks
// record, since callbacks run with it held; mutex_ covers the hand-over to read(). Code that holds
// the loop lock may take mutex_, but not the other way round.
class PipeWireSource final : public FrameSource {
 public:
  explicit PipeWireSource(std::string nodeName) : nodeName_(std::move(nodeName)) {}

  // Also runs after an open() that failed part way, so each object is checked before it is
  // released. The stream goes first, then the registry, then the core they were made from.
  ~PipeWireSource() override {
    stop();
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    if (registry_) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_);
    // Stopping joins the loop thread, which needs the lock to finish, so the lock must have been
    // given back by now.
    pw_thread_loop_stop(loop_);
    // The context runs on the loop, so it goes after the thread has ended and before the loop
    // itself.
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  // Must succeed before start(), which needs core_. On failure it leaves whatever it made to the
  // destructor. Once connected it waits at most a second for the list, and through the portal up
  // to 1.5 seconds more.
  Result<void> open() {
    initPipeWire();
    loop_ = pw_thread_loop_new("tamberlo.pwcam", nullptr);
    if (!loop_) return errnoError("cannot make a PipeWire thread loop");
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return errnoError("cannot make a PipeWire context");
    if (pw_thread_loop_start(loop_) != 0) return errnoError("cannot start a PipeWire thread loop");
    UniqueFd remote;
    const bool remoteFromPortal = camerasThroughPortal();
    if (remoteFromPortal) {
      Result<UniqueFd> opened = openCameraRemote();
      if (!opened) return std::move(opened).error();
      remote = std::move(*opened);
    }
    pw_thread_loop_lock(loop_);
    // pw_context_connect_fd takes over the descriptor and closes it itself, on failure too, hence
    // release().
    core_ = remote.valid() ? pw_context_connect_fd(context_, remote.release(), nullptr, 0)
                           : pw_context_connect(context_, nullptr, 0);
    if (!core_) {
      // Saved before the unlock, which could overwrite errno. Zero would read as success, so
      // ECONNREFUSED takes its place.
      const int error = errno;
      pw_thread_loop_unlock(loop_);
      return posixError(error ? error : ECONNREFUSED, "PipeWire is not running");
    }
    // Static because PipeWire keeps the pointer to the table and does not copy it; the same holds
    // for the registry and stream tables.
    static const pw_core_events kCoreEvents = {.version = PW_VERSION_CORE_EVENTS, .done = onDone, .error = onCoreError};
    pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events kRegistryEvents = {
        .version = PW_VERSION_REGISTRY_EVENTS, .global = onGlobal, .global_remove = onGlobalRemove};
    pw_registry_add_listener(registry_, &registryListener_, &kRegistryEvents, this);
    // One round trip lists the nodes, so a camera that is already gone is told at once. Through
    // the portal the session manager opens the cameras to a new connection a moment after it
    // connects: there the camera is waited for a little longer.
    pendingSync_ = pw_core_sync(core_, PW_ID_CORE, 0);
    // An absolute time, worked out once, so signals that wake the wait for other reasons do not
    // lengthen it.
    timespec listedBy{};
    pw_thread_loop_get_time(loop_, &listedBy, 1000 * SPA_NSEC_PER_MSEC);
    // The wait gives up the loop lock while it sleeps, which lets onGlobal and onDone run. Running
    // out of time is no error in itself: what counts afterwards is whether the node was seen.
    while (!listed_ && !lost_) {
      if (pw_thread_loop_timed_wait_full(loop_, &listedBy) != 0) break;
    }
    if (remoteFromPortal) {
      timespec foundBy{};
      pw_thread_loop_get_time(loop_, &foundBy, kPortalGrantMs * SPA_NSEC_PER_MSEC);
      // Here the node itself is waited for, not the end of a listing, because the first listing
      // may have finished before the camera became visible.
      while (targetId_ == SPA_ID_INVALID && !lost_) {
        if (pw_thread_loop_timed_wait_full(loop_, &foundBy) != 0) break;
      }
    }
    const bool found = targetId_ != SPA_ID_INVALID;
    pw_thread_loop_unlock(loop_);
    if (!found) return posixError(ENODEV, "the camera is no longer there");
    return {};
  }

  // The width and height are those of the pictures handed out; the camera's own size comes later,
  // through answerFormat.
  Result<void> start(int width, int height) override {
    converter_ = std::make_unique<FrameConverter>(width, height);
    pw_thread_loop_lock(loop_);
    Result<void> started = connectStream();
    if (started) {
      timespec deadline{};
      pw_thread_loop_get_time(loop_, &deadline, static_cast<int64_t>(kStartMs) * SPA_NSEC_PER_MSEC);
      while (state_ != PW_STREAM_STATE_STREAMING && state_ != PW_STREAM_STATE_ERROR && !lost_) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
      }
      // Looked at first, so that a node or daemon that vanished gives ENODEV even when the stream
      // reports an error as well.
      if (lost_) {
        started = posixError(ENODEV, "the camera went away");
      } else if (state_ == PW_STREAM_STATE_ERROR) {
        const std::string why = "PipeWire refused the camera (" + streamError_ + ")";
        started = posixError(mentionsBusy(streamError_) ? EBUSY : EIO, why);
      } else if (state_ != PW_STREAM_STATE_STREAMING) {
        // Out of time, with two cases told apart: a format was agreed but no streaming followed
        // (ETIMEDOUT), or no readable format was ever agreed (ENOTSUP).
        started = posixError(formatKnown_ ? ETIMEDOUT : ENOTSUP,
                             formatKnown_ ? "the camera gives no picture (it may be busy or refused)"
                                          : "the camera offers no format Tamberlo can read");
      }
    }
    if (!started) destroyStream();
    pw_thread_loop_unlock(loop_);
    return started;
  }

  // Nothing comes back on a timeout, on a lost camera, or when the newest buffer held no usable
  // picture; lost() tells the second from the others.
  std::optional<CapturedFrame> read(int timeoutMs) override {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pending_ || lost_; })) {
        return std::nullopt;
      }
      // Cleared before the buffers are taken, so one that arrives in between sets it again and is
      // not overlooked. The price is an occasional wake-up that finds nothing.
      pending_ = false;
    }
    if (lost_) return std::nullopt;
    // Taken only after mutex_ is free. markLost() and onProcess() take mutex_ while the loop is
    // locked, so holding both here in the opposite order could deadlock.
    pw_thread_loop_lock(loop_);
    std::optional<CapturedFrame> captured = takeNewest();
    pw_thread_loop_unlock(loop_);
    return captured;
  }

  bool lost() const override { return lost_.load(); }

  // Ends the stream but keeps the connection and the found node. Calling it again, or after an
  // open() that made no loop, does nothing.
  void stop() override {
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    destroyStream();
    pw_thread_loop_unlock(loop_);
  }

 private:
  // Needs the loop locked. On failure stream_ may already be set; start() then destroys it.
  Result<void> connectStream() {
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT,
        nodeName_.c_str(), PW_KEY_NODE_NAME, kStreamNodeName, PW_KEY_NODE_DESCRIPTION, "Tamberlo camera input",
        // Never moved to some other camera (Tamberlo's own, say) when this one goes away.
        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    // The stream takes ownership of the properties, so they are not freed here.
    stream_ = pw_stream_new(core_, kStreamNodeName, properties);
    if (!stream_) return errnoError("cannot make a PipeWire stream");
    static const pw_stream_events kStreamEvents = {.version = PW_VERSION_STREAM_EVENTS,
                                                   .state_changed = onStateChanged,
                                                   .param_changed = onParamChanged,
                                                   .process = onProcess};
    pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
    // PipeWire takes the first of these that the camera can give: each size at 30 frames a
    // second, nearest first; then each size at any rate; then anything in a format we read.
    std::vector<uint8_t> storage(32 * 1024);
    // The pods are built inside storage and params merely points into it, so storage must neither
    // move nor go before pw_stream_connect returns. It has to hold 84 pods: 2 rates × 10 sizes × 4
    // formats, and 4 more of any size.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;
    // The nesting sets the preference: rate before size, size before format. So 1280 × 720 YUY2 at
    // 30 comes ahead of 1280 × 800 MJPG at 30, and 640 × 360 at 30 comes ahead of 1280 × 720 at
    // 15.
    for (Rate rate : {Rate::Thirty, Rate::Any}) {
      for (const spa_rectangle& size : kSizes) {
        for (uint32_t format : kFormats) params.push_back(enumFormat(&builder, format, &size, rate));
      }
    }
    for (uint32_t format : kFormats) params.push_back(enumFormat(&builder, format, nullptr, Rate::Any));
    if (std::find(params.begin(), params.end(), nullptr) != params.end()) {
      return posixError(ENOBUFS, "the camera formats do not fit the request");
    }
    // Set before the call, because pw_stream_connect can report a state through onStateChanged
    // before it returns, and that must not be overwritten.
    state_ = PW_STREAM_STATE_CONNECTING;
    // AUTOCONNECT has the session manager link the stream to the target; MAP_BUFFERS has PipeWire
    // map the buffers, which gives describe() its data pointers.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (const int rc = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params.data(),
                                         static_cast<uint32_t>(params.size()));
        rc < 0) {
      return posixError(-rc, std::string("cannot connect to the camera (") + spa_strerror(rc) + ")");
    }
    return {};
  }

  // With the loop locked.
  void destroyStream() {
    if (!stream_) return;
    // Unhooked first, so that the destruction does not reach onStateChanged: leaving the streaming
    // state there would mark the camera lost after an ordinary stop.
    spa_hook_remove(&streamListener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    state_ = PW_STREAM_STATE_UNCONNECTED;
  }

  // With the loop locked: the newest waiting buffer, converted; the older ones go back unread.
  std::optional<CapturedFrame> takeNewest() {
    // Until a format is agreed, fourcc_, width_ and height_ say nothing reliable about the
    // buffers.
    if (!stream_ || !formatKnown_) return std::nullopt;
    pw_buffer* newest = nullptr;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
      // With A, B and C waiting, A goes back when B arrives and B when C does, which leaves C to
      // convert.
      if (newest) pw_stream_queue_buffer(stream_, newest);
      newest = buffer;
    }
    if (!newest) return std::nullopt;
    std::optional<CapturedFrame> captured;
    spa_buffer* buffer = newest->buffer;
    if (buffer->n_datas > 0) {
      RawPicture picture;
      if (describe(*buffer, &picture)) {
        Result<media::Frame> frame = converter_->convert(picture);
        // A damaged picture is lost like one the camera dropped.
        if (frame) captured = CapturedFrame{std::move(*frame), stampOf(*buffer)};
      }
    }
    // Given back after the conversion, because the picture points into this buffer, and also when
    // the conversion failed, or the stream would run out of buffers.
    pw_stream_queue_buffer(stream_, newest);
    return captured;
  }

  // Fills the picture with pointers into the buffer, good until it is queued again. False when one
  // of its planes is unmapped, marked corrupted or empty.
  bool describe(const spa_buffer& buffer, RawPicture* picture) const {
    const auto plane = [](const spa_data& data, const uint8_t** bytes, size_t* size, int* stride) {
      if (!data.data || !data.chunk || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
      const uint32_t offset = data.chunk->offset;
      // Offset and size come from the sender and are held to the mapped length: with maxsize 1000,
      // offset 200 and size 900, 800 bytes are read. An offset beyond maxsize must be refused
      // first, since the unsigned subtraction would wrap round.
      if (offset > data.maxsize) return false;
      *bytes = static_cast<const uint8_t*>(data.data) + offset;
      *size = std::min<size_t>(data.chunk->size, data.maxsize - offset);
      *stride = std::max(0, data.chunk->stride);
      return *size > 0;
    };
    picture->fourcc = fourcc_;
    picture->width = width_;
    picture->height = height_;
    if (!plane(buffer.datas[0], &picture->data, &picture->size, &picture->bytesPerLine)) return false;
    // Compressed data has no rows, so whatever stride the sender gave is dropped.
    if (fourcc_ == V4L2_PIX_FMT_MJPEG) picture->bytesPerLine = 0;
    // NV12 may bring its second plane, and I420 its second and third, as separate blocks. When all
    // planes share one block, this loop does not run.
    for (uint32_t i = 1; i < buffer.n_datas && i < 3; ++i) {
      RawPicture::Plane& later = picture->laterPlanes[i - 1];
      if (!plane(buffer.datas[i], &later.data, &later.size, &later.bytesPerLine)) return false;
    }
    return true;
  }

  // The camera's stamp if it is plausible, else the time of this call. A stamp 2 seconds behind
  // the host clock is kept; one 15 seconds away is taken to be on another clock.
  static media::MediaTime stampOf(const spa_buffer& buffer) {
    const media::MediaTime now = media::hostTimeNow();
    const auto* header =
        static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header && header->pts > 0) {
      const int64_t nowNs = static_cast<int64_t>(media::hostTimeNanoseconds(now));
      if (std::llabs(header->pts - nowNs) < kPlausibleStampNs) {
        return media::MediaTime::make(header->pts, 1000000000).convertScale(kCaptureTimescale);
      }
    }
    return now.convertScale(kCaptureTimescale);
  }

  // Runs on the loop thread once a format is settled: records it for takeNewest() and answers with
  // the buffers and metadata wanted.
  void answerFormat(const spa_pod* format) {
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    // Stays false through each early return below, so a format that cannot be read does not leave
    // the previous one in force.
    formatKnown_ = false;
    if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
      spa_video_info_mjpg info{};
      if (spa_format_video_mjpg_parse(format, &info) < 0) return;
      fourcc_ = V4L2_PIX_FMT_MJPEG;
      width_ = static_cast<int>(info.size.width);
      height_ = static_cast<int>(info.size.height);
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
      spa_video_info_raw info{};
      if (spa_format_video_raw_parse(format, &info) < 0) return;
      fourcc_ = fourccOf(info.format);
      width_ = static_cast<int>(info.size.width);
      height_ = static_cast<int>(info.size.height);
    } else {
      return;
    }
    if (fourcc_ == 0 || width_ <= 0 || height_ <= 0) return;
    formatKnown_ = true;
    pipeWireLogger().info("PipeWire camera %s: %dx%d %.4s", nodeName_.c_str(), width_, height_,
                  reinterpret_cast<const char*>(&fourcc_));
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[2];
    // Four buffers preferred, 2 to 16 accepted, each of 1 to 3 blocks, which is as many planes as
    // describe() looks at.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_CHOICE_RANGE_Int(1, 1, 3),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf))));
    // Asks for the header that carries the camera's time; in buffers without one, stampOf() falls
    // back on the host clock.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(stream_, params, 2);
  }

  // Wakes both kinds of waiter: read() through wake_, open() and start() through the loop's
  // signal. lost_ is atomic yet set under mutex_, since otherwise a read() that had just tested it
  // and was about to sleep would miss the notification. Nothing clears it, so a lost source stays
  // lost.
  void markLost() {
    {
      std::lock_guard lock(mutex_);
      lost_ = true;
    }
    wake_.notify_all();
    pw_thread_loop_signal(loop_, false);
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<PipeWireSource*>(data);
    const bool wasStreaming = self->state_ == PW_STREAM_STATE_STREAMING;
    self->state_ = state;
    if (state == PW_STREAM_STATE_ERROR) {
      self->streamError_ = error ? error : "no reason given";
      pipeWireLogger().error("PipeWire camera %s failed: %s", self->nodeName_.c_str(), self->streamError_.c_str());
    }
    // Only a stream that had been running counts as lost. A failure before that is left to
    // start(), which reports it with the reason in streamError_.
    if (wasStreaming && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) self->markLost();
    pw_thread_loop_signal(self->loop_, false);
  }

  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireSource*>(data);
    if (id == SPA_PARAM_Format && param) self->answerFormat(param);
  }

  // Leaves the buffer in the stream for takeNewest(). A flag is enough, not a count, because one
  // read empties the whole queue.
  static void onProcess(void* data) {
    auto* self = static_cast<PipeWireSource*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->pending_ = true;
    }
    self->wake_.notify_one();
  }

  static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* self = static_cast<PipeWireSource*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    // The first node of that name is kept; a later one of the same name does not replace it, so
    // onGlobalRemove watches a single id.
    if (name && self->nodeName_ == name && self->targetId_ == SPA_ID_INVALID) {
      self->targetId_ = id;
      pw_thread_loop_signal(self->loop_, false);
    }
  }

  static void onGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireSource*>(data);
    // Compared by id, not name: a camera that comes back has a new id, and this source does not
    // pick it up again.
    if (id != self->targetId_) return;
    pipeWireLogger().notice("PipeWire camera %s went away", self->nodeName_.c_str());
    self->markLost();
  }

  static void onDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<PipeWireSource*>(data);
    // The daemon answers in order, so once the reply to our own sync arrives, the nodes that
    // existed at the request have been through onGlobal.
    if (id != PW_ID_CORE || seq != self->pendingSync_) return;
    self->listed_ = true;
    pw_thread_loop_signal(self->loop_, false);
  }

  static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<PipeWireSource*>(data);
    if (id != PW_ID_CORE) return;
    // On the core, EPIPE means that the connection to the daemon has broken, so nothing more can
    // come from this source.
    if (res == -EPIPE) {
      pipeWireLogger().notice("PipeWire went away (%s)", message ? message : spa_strerror(res));
      self->markLost();
    } else {
      // A refused request (an unknown target, say): the stream's state tells the rest.
      pipeWireLogger().info("PipeWire: %s", message ? message : spa_strerror(res));
    }
  }

  // The node.name to read: onGlobal compares it with each node, and connectStream names it as the
  // stream's target.
  std::string nodeName_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  // On the loop thread, or with the loop locked.
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook coreListener_{};
  spa_hook registryListener_{};
  spa_hook streamListener_{};
  // The number of the sync that open() sent, which onDone compares with the reply.
  int pendingSync_ = -1;
  bool listed_ = false;
  // SPA_ID_INVALID until onGlobal has seen the camera; open() succeeds only once it is set.
  uint32_t targetId_ = SPA_ID_INVALID;
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string streamError_;
  bool formatKnown_ = false;
  uint32_t fourcc_ = 0;
  int width_ = 0;
  int height_ = 0;
  // The capture thread only, besides construction.
  std::unique_ptr<FrameConverter> converter_;
  // Between the loop thread and the capture thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  // Set by onProcess, cleared by read(): buffers may have come since the last read.
  bool pending_ = false;
  std::atomic<bool> lost_{false};
};

}  // namespace

// The device's location is the node name. When open() fails, the source is destroyed on return and
// its destructor releases what was made; on success the caller still has to call start().
Result<std::unique_ptr<FrameSource>> openPipeWireSource(const CaptureDevice& device) {
  auto source = std::make_unique<PipeWireSource>(device.location());
  if (Result<void> opened = source->open(); !opened) return std::move(opened).error();
  return std::unique_ptr<FrameSource>(std::move(source));
}

}  // namespace tamberlo::capture
