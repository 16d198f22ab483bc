/*
 * Publishes a video source node in PipeWire and feeds it pictures whose bright bar moves with the
 * frame number. start() connects a stream and waits for its node id. From then on PipeWire's loop
 * thread does the work: a timer triggers the stream about 30 times a second, and the process
 * callback fills one buffer and queues it. The reader's choice of format arrives in
 * onParamChanged, which answers with the buffer layout. MJPG pictures are encoded before the first
 * connection and reused in a cycle. stop() removes only the stream, so the camera can vanish and
 * come back.
 */
#include "tests/support/pipewire_test_camera.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tamberlo::testing {
namespace {

constexpr int kCycle = 150;  // frames until the bar is back at the left
constexpr uint8_t kGrey = 0x80;
constexpr uint8_t kWhite = 0xEB;

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A busy, coloured background below the bar's brightness, for pictures that compress as a
// camera's do: about 95 KiB at 720p in MJPEG, where a flat grey one makes a few kilobytes.
uint8_t textureY(int x, int y) {
  // Blocks of 16 by 16 pixels with a fine ramp on top: x = 16, y = 0 gives 48 + 37 + 0 = 85. The
  // greatest sum is 48 + 119 + 7 = 174, well under the bar's 235, so a search for the brightest
  // run still finds the bar.
  return static_cast<uint8_t>(0x30 + (((x / 16) * 37 + (y / 16) * 91) % 0x78) + ((x + y) % 8));
}
uint8_t textureU(int x, int y) { return static_cast<uint8_t>(0x60 + ((x * 3 + y) % 0x40)); }
uint8_t textureV(int x, int y) { return static_cast<uint8_t>(0x60 + ((x + y * 5) % 0x40)); }

// Four bytes hold two pixels: Y, U, Y, V. The pair at x = 2 fills bytes 4 to 7, and both its
// pixels follow the bar test of the even one. The width must therefore be even, or the last pair
// would run past the row.
void drawYuyv(uint8_t* out, int stride, uint64_t frame, bool textured, int width, int height) {
  // barLeft() goes up to 1192, beyond the edge of a narrow picture; the remainder keeps the whole
  // bar inside. The width must be greater than kBarWidth.
  const int left = PipeWireTestCamera::barLeft(frame) % (width - PipeWireTestCamera::kBarWidth);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; x += 2) {
      const bool bar = x >= left && x < left + PipeWireTestCamera::kBarWidth;
      const bool plain = bar || !textured;
      row[x * 2 + 0] = bar ? kWhite : plain ? kGrey : textureY(x, y);
      row[x * 2 + 1] = plain ? 0x80 : textureU(x, y);
      row[x * 2 + 2] = bar ? kWhite : plain ? kGrey : textureY(x + 1, y);
      row[x * 2 + 3] = plain ? 0x80 : textureV(x, y);
    }
  }
}

// Every picture of the cycle, encoded once: a camera's MJPEG costs it nothing per frame either.
Result<std::vector<std::vector<uint8_t>>> encodeCycle(bool textured, int width, int height) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return plainError("no MJPEG encoder in this FFmpeg");
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUVJ420P;
  context->time_base = AVRational{1, 30};
  context->color_range = AVCOL_RANGE_JPEG;
  // The quality of a webcam's MJPEG (ffmpeg's -q:v 4), not a bit rate.
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->global_quality = FF_QP2LAMBDA * 4;
  std::vector<std::vector<uint8_t>> pictures;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return plainError("cannot open the MJPEG encoder");
  }
  AVFrame* picture = av_frame_alloc();
  picture->width = width;
  picture->height = height;
  picture->format = AV_PIX_FMT_YUVJ420P;
  av_frame_get_buffer(picture, 0);
  AVPacket* packet = av_packet_alloc();
  for (int n = 0; n < kCycle; ++n) {
    // The encoder may still hold a reference to the last picture's data; this makes a copy in that
    // case, so drawing does not change what it holds.
    av_frame_make_writable(picture);
    const int left = PipeWireTestCamera::barLeft(static_cast<uint64_t>(n)) % (width - PipeWireTestCamera::kBarWidth);
    for (int y = 0; y < height; ++y) {
      // Rows are linesize bytes apart, which may be more than the width because FFmpeg pads them.
      uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
      for (int x = 0; x < width; ++x) {
        const bool bar = x >= left && x < left + PipeWireTestCamera::kBarWidth;
        // JPEG luma uses the full range, so white is 0xFF here and not kWhite as in drawYuyv().
        row[x] = bar ? 0xFF : textured ? textureY(x, y) : kGrey;
      }
    }
    // The colour planes have half the width and height, so sample x stands for luma columns 2x and
    // 2x + 1: sample 100 is tested against the bar at column 200.
    for (int plane = 1; plane < 3; ++plane) {
      for (int y = 0; y < height / 2; ++y) {
        uint8_t* row = picture->data[plane] + static_cast<ptrdiff_t>(y) * picture->linesize[plane];
        for (int x = 0; x < width / 2; ++x) {
          const bool bar = x * 2 >= left && x * 2 < left + PipeWireTestCamera::kBarWidth;
          row[x] = bar || !textured ? 0x80 : plane == 1 ? textureU(x * 2, y * 2) : textureV(x * 2, y * 2);
        }
      }
    }
    picture->quality = FF_QP2LAMBDA * 4;
    picture->pts = n;
    // A failure leaves fewer than kCycle pictures. The size check after the clean-up turns that
    // into an error, so a partial cycle is not returned.
    if (avcodec_send_frame(context, picture) < 0 || avcodec_receive_packet(context, packet) < 0) break;
    pictures.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&context);
  if (pictures.size() != static_cast<size_t>(kCycle)) return plainError("the MJPEG encoder failed");
  return pictures;
}

}  // namespace

// Shared by the caller's threads and the loop thread. The atomics let nodeId(), streaming() and
// framesSent() read without the loop lock; failed is plain because it is touched only with that
// lock held.
struct PipeWireTestCamera::Impl {
  std::string nodeName;
  std::string description;
  Format format;
  std::map<std::string, std::string> extra;
  std::vector<std::vector<uint8_t>> jpegs;
  bool textured = false;
  int width = 1280;
  int height = 720;
  int stride() const { return width * 2; }
  std::vector<std::pair<int, int>> otherSizes;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  spa_hook streamListener{};
  std::atomic<uint32_t> node{SPA_ID_INVALID};
  std::atomic<bool> isStreaming{false};
  std::atomic<uint64_t> sent{0};
  bool failed = false;

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* d = static_cast<Impl*>(data);
    // The node id is valid from PAUSED on, once the server has made the node. start() sleeps until
    // this store or a failure, and the signal below wakes it.
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) d->node = pw_stream_get_node_id(d->stream);
    if (state == PW_STREAM_STATE_ERROR) d->failed = true;
    d->isStreaming = state == PW_STREAM_STATE_STREAMING;
    pw_thread_loop_signal(d->loop, false);
  }

  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* d = static_cast<Impl*>(data);
    // A null param means that the format was cleared, so there is nothing to lay out.
    if (id != SPA_PARAM_Format || !param) return;
    // The size the reader chose among those offered: drawn from now on.
    spa_video_info_raw raw{};
    // MJPG keeps its size, because its pictures are already encoded.
    if (d->format != Format::MJPG && spa_format_video_raw_parse(param, &raw) >= 0 && raw.size.width > 0) {
      d->width = static_cast<int>(raw.size.width);
      d->height = static_cast<int>(raw.size.height);
    }
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[2];
    // One block per buffer, four buffers by default and two to eight allowed. For YUY2 at 1280x720
    // the stride is 2560 and the size 2560 * 720 = 1843200 bytes. The data type is a bit mask,
    // here with only the MemFd bit set.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(d->stride() * d->height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(d->format == Format::YUY2 ? d->stride() : 0),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(d->stream, params, 2);
  }

  static void onProcess(void* data) {
    auto* d = static_cast<Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(d->stream);
    if (!buffer) return;
    spa_data& plane = buffer->buffer->datas[0];
    const uint64_t n = d->sent.load();
    // A dequeued buffer must go back even when it cannot be filled, or the stream would run out of
    // them. It is queued empty and not counted, so the next picture keeps the same number.
    if (!plane.data || plane.maxsize < static_cast<uint32_t>(d->stride() * d->height)) {
      plane.chunk->size = 0;
      pw_stream_queue_buffer(d->stream, buffer);
      return;
    }
    if (d->format == Format::RGB) {
      std::memset(plane.data, kGrey, static_cast<size_t>(d->width) * 3 * d->height);
      plane.chunk->size = d->width * 3 * d->height;
      plane.chunk->stride = d->width * 3;
    } else if (d->format == Format::YUY2) {
      drawYuyv(static_cast<uint8_t*>(plane.data), d->stride(), n, d->textured, d->width, d->height);
      plane.chunk->size = d->stride() * d->height;
      plane.chunk->stride = d->stride();
    } else {
      const std::vector<uint8_t>& jpeg = d->jpegs[n % kCycle];
      // The length of a JPEG varies with its content, so each one is measured against the buffer;
      // one that is too long goes out as an empty buffer.
      if (jpeg.size() > plane.maxsize) {
        plane.chunk->size = 0;
        pw_stream_queue_buffer(d->stream, buffer);
        return;
      }
      std::memcpy(plane.data, jpeg.data(), jpeg.size());
      plane.chunk->size = static_cast<uint32_t>(jpeg.size());
      plane.chunk->stride = 0;
    }
    plane.chunk->offset = 0;
    plane.chunk->flags = 0;
    // The header is there only if it was negotiated. Its seq is the picture's number, from which a
    // reader can work out the bar's place with barLeft().
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      header->flags = 0;
      header->offset = 0;
      header->pts = monotonicNs();
      header->dts_offset = 0;
      header->seq = n;
    }
    pw_stream_queue_buffer(d->stream, buffer);
    d->sent.fetch_add(1);
  }

  // The stream is the driver of its graph, so its cycles start from this trigger, which leads to
  // onProcess(). Ticks while nobody streams do nothing.
  static void onTimer(void* data, uint64_t) {
    auto* d = static_cast<Impl*>(data);
    if (d->stream && d->isStreaming.load()) pw_stream_trigger_process(d->stream);
  }

  // Call with the loop lock held. The listener goes first, so the state changes of the destruction
  // do not reach onStateChanged(); node and isStreaming are therefore reset by hand. sent is kept,
  // so the numbers go on after a restart.
  void destroyStream() {
    if (stream) {
      spa_hook_remove(&streamListener);
      pw_stream_destroy(stream);
      stream = nullptr;
    }
    node = SPA_ID_INVALID;
    isStreaming = false;
  }
};

PipeWireTestCamera::PipeWireTestCamera(std::string nodeName, std::string description, Format format,
                                       std::map<std::string, std::string> properties)
    : impl_(std::make_unique<Impl>()) {
  impl_->nodeName = std::move(nodeName);
  impl_->description = std::move(description);
  impl_->format = format;
  impl_->extra = std::move(properties);
}

// Without a loop start() never got far enough to make anything. The timer and the core belong to
// the running loop and go under its lock; the lock is then released, because stopping joins the
// thread, which may need it to finish. The context uses the loop, so it is destroyed before it.
PipeWireTestCamera::~PipeWireTestCamera() {
  Impl& d = *impl_;
  if (!d.loop) return;
  stop();
  pw_thread_loop_lock(d.loop);
  if (d.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(d.loop), d.timer);
  if (d.core) pw_core_disconnect(d.core);
  pw_thread_loop_unlock(d.loop);
  pw_thread_loop_stop(d.loop);
  if (d.context) pw_context_destroy(d.context);
  pw_thread_loop_destroy(d.loop);
}

// For MJPG this counts only before the first start(): the encoded pictures are kept for later
// ones.
void PipeWireTestCamera::setTextured(bool textured) { impl_->textured = textured; }

// Call while stopped, since the loop thread reads the size as it draws. The first size is the
// default, and otherSizes are offered for YUY2 only. For MJPG the size too must be set before the
// first start().
void PipeWireTestCamera::setSize(int width, int height, std::vector<std::pair<int, int>> otherSizes) {
  impl_->width = width;
  impl_->height = height;
  impl_->otherSizes = std::move(otherSizes);
}

// Zero for the raw formats, and for MJPG until start() has encoded the cycle.
size_t PipeWireTestCamera::averageJpegBytes() const {
  if (impl_->jpegs.empty()) return 0;
  size_t total = 0;
  for (const auto& jpeg : impl_->jpegs) total += jpeg.size();
  return total / impl_->jpegs.size();
}

// Eight pixels a frame: frame 149 gives 1192, and frame 150 is back at 0.
int PipeWireTestCamera::barLeft(uint64_t frame) { return static_cast<int>(frame % kCycle) * 8; }

Result<void> PipeWireTestCamera::start() {
  Impl& d = *impl_;
  if (d.format == Format::MJPG && d.jpegs.empty()) {
    auto encoded = encodeCycle(d.textured, d.width, d.height);
    if (!encoded) return std::move(encoded).error();
    d.jpegs = std::move(*encoded);
  }
  // Loop, context, core and timer are made once and outlive stop(); each start() makes only a new
  // stream.
  if (!d.loop) {
    pw_init(nullptr, nullptr);
    d.loop = pw_thread_loop_new("test.camera", nullptr);
    d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
    if (!d.context || pw_thread_loop_start(d.loop) != 0) return plainError("cannot start a PipeWire thread loop");
  }
  pw_thread_loop_lock(d.loop);
  if (!d.core) d.core = pw_context_connect(d.context, nullptr, 0);
  if (!d.core) {
    pw_thread_loop_unlock(d.loop);
    return plainError("cannot reach PipeWire");
  }
  if (!d.timer) {
    d.timer = pw_loop_add_timer(pw_thread_loop_get_loop(d.loop), Impl::onTimer, &d);
    // The first tick comes after one nanosecond, because a value of zero would disarm the timer.
    // Later ones follow every 33333333 ns.
    timespec value{0, 1};
    timespec interval{0, 1000000000 / 30};
    pw_loop_update_timer(pw_thread_loop_get_loop(d.loop), d.timer, &value, &interval, false);
  }
  pw_properties* properties = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS,
      "Video/Source", PW_KEY_NODE_NAME, d.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, d.description.c_str(), nullptr);
  // Set after the standard properties, so a caller's value replaces the one with the same key.
  for (const auto& [key, value] : d.extra) pw_properties_set(properties, key.c_str(), value.c_str());
  d.failed = false;
  d.stream = pw_stream_new(d.core, d.nodeName.c_str(), properties);
  // Static because the listener keeps a pointer to this table for as long as the stream lives.
  static const pw_stream_events kEvents = {.version = PW_VERSION_STREAM_EVENTS,
                                           .state_changed = Impl::onStateChanged,
                                           .param_changed = Impl::onParamChanged,
                                           .process = Impl::onProcess};
  pw_stream_add_listener(d.stream, &d.streamListener, &kEvents, &d);
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height));
  spa_fraction rate = SPA_FRACTION(30, 1);
  const spa_pod* params[1];
  if (d.format == Format::YUY2 && !d.otherSizes.empty()) {
    // A choice of sizes, the first the default, as a V4L2 camera lists its frame sizes.
    spa_pod_frame object;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    // In an enumerated choice the first value is the default and the alternatives follow, so the
    // default is written twice. With 640x480 as the other size the list is 1280x720, 1280x720,
    // 640x480.
    spa_pod_builder_rectangle(&builder, size.width, size.height);
    spa_pod_builder_rectangle(&builder, size.width, size.height);
    for (const auto& [w, h] : d.otherSizes) spa_pod_builder_rectangle(&builder, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    spa_pod_builder_pop(&builder, &choice);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
  } else if (d.format != Format::MJPG) {
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(d.format == Format::RGB ? SPA_VIDEO_FORMAT_RGB : SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
  } else {
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  }
  // DRIVER lets the timer set the pace; MAP_BUFFERS makes PipeWire map the memory, so that
  // plane.data can be written.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
  int rc = pw_stream_connect(d.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
  if (rc >= 0) {
    timespec deadline{};
    // The deadline is absolute, so wake-ups for other state changes do not lengthen the five
    // seconds. The wait gives up the lock while it sleeps, which lets the callbacks run.
    pw_thread_loop_get_time(d.loop, &deadline, 5 * SPA_NSEC_PER_SEC);
    while (d.node.load() == SPA_ID_INVALID && !d.failed) {
      if (pw_thread_loop_timed_wait_full(d.loop, &deadline) != 0) break;
    }
  }
  const bool published = rc >= 0 && d.node.load() != SPA_ID_INVALID;
  // Done under the same lock, so a node that is published late cannot remain after start() has
  // reported failure.
  if (!published) d.destroyStream();
  pw_thread_loop_unlock(d.loop);
  if (!published) return plainError(rc < 0 ? std::string("cannot connect: ") + spa_strerror(rc) : "the node was not published");
  return {};
}

void PipeWireTestCamera::stop() {
  Impl& d = *impl_;
  if (!d.loop) return;
  pw_thread_loop_lock(d.loop);
  d.destroyStream();
  pw_thread_loop_unlock(d.loop);
}

uint32_t PipeWireTestCamera::nodeId() const { return impl_->node.load(); }
bool PipeWireTestCamera::streaming() const { return impl_->isStreaming.load(); }
uint64_t PipeWireTestCamera::framesSent() const { return impl_->sent.load(); }

}  // namespace tamberlo::testing
