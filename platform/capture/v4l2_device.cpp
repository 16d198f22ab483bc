/*
 * Drives one V4L2 camera through ioctls: it checks what the node is, agrees on a format, then
 * lends out memory-mapped buffers that the driver fills. The order is open, negotiate,
 * startStreaming, then dequeue and requeue in turn, and finally stopStreaming, which the
 * destructor also calls. A buffer handed out by dequeue is not filled again until requeue gives it
 * back. Once lost_ is set, nothing here clears it.
 */
#include "platform/capture/v4l2_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamberlo::capture {
namespace {

// In order of preference: compressed first, since USB 2 cameras reach 1280 × 720 at 30 frames
// per second only in MJPEG.
constexpr uint32_t kPreferredFourccs[] = {
    V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG,   V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_NV12,
    V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_XBGR32,
    V4L2_PIX_FMT_GREY,
};

// The driver's names sit in fixed-size arrays, so strnlen bounds the read even when the terminator
// is absent.
std::string field(const __u8* text, size_t size) {
  std::string s(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// The preference list doubles as the list of accepted formats: an entry added there is accepted
// here and also gets a rank in negotiate.
bool isConvertibleFourcc(uint32_t fourcc) {
  for (uint32_t f : kPreferredFourccs) {
    if (f == fourcc) return true;
  }
  return false;
}

V4l2Device::~V4l2Device() { stopStreaming(); }

// Repeats a call that a signal interrupted. Any other failure leaves errno as the ioctl set it,
// which dequeue relies on.
int V4l2Device::xioctl(unsigned long request, void* arg) const {
  int rc;
  do {
    rc = ioctl(fd_.get(), request, arg);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

Result<void> V4l2Device::open(const std::string& node) {
  // With O_NONBLOCK a dequeue ioctl that finds no filled buffer fails at once, so the only waiting
  // is in poll, under its time-out.
  fd_.reset(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.valid()) return errnoError("cannot open " + node);
  v4l2_capability cap {};
  if (xioctl(VIDIOC_QUERYCAP, &cap) != 0) return errnoError(node + " is not a V4L2 device");
  // The capabilities field describes the whole physical device, device_caps just this node. A
  // camera's metadata node could otherwise pass for a capturing one.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  caps_.driver = field(cap.driver, sizeof cap.driver);
  caps_.card = field(cap.card, sizeof cap.card);
  caps_.busInfo = field(cap.bus_info, sizeof cap.bus_info);
  // A node that cannot capture still opens successfully; the caller has to look at capturesVideo.
  caps_.capturesVideo = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
  return {};
}

Result<void> V4l2Device::negotiate(int width, int height, int fps) {
  std::vector<uint32_t> offered;
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc desc {};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver ends the list by failing on the first index past its last format.
    if (xioctl(VIDIOC_ENUM_FMT, &desc) != 0) break;
    if (isConvertibleFourcc(desc.pixelformat)) offered.push_back(desc.pixelformat);
  }
  // The first preferred format that gives the size asked for; else the first one at any size.
  std::optional<v4l2_format> chosen;
  for (uint32_t fourcc : kPreferredFourccs) {
    if (std::find(offered.begin(), offered.end(), fourcc) == offered.end()) continue;
    v4l2_format f {};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    // TRY_FMT changes nothing on the device and may adjust the request instead of failing, so the
    // format and size it returns have to be compared with those asked for.
    if (xioctl(VIDIOC_TRY_FMT, &f) != 0 || f.fmt.pix.pixelformat != fourcc) continue;
    const bool exact = static_cast<int>(f.fmt.pix.width) == width && static_cast<int>(f.fmt.pix.height) == height;
    // Asked for 1280 × 720, an MJPEG answer of 1920 × 1080 is kept as a fallback; a YUYV answer of
    // exactly 1280 × 720 then replaces it and ends the search. If no answer is exact, the first
    // fallback stays.
    if (!chosen || exact) chosen = f;
    if (exact) break;
  }
  if (!chosen) return errnoError("the camera offers no format Tamberlo can read", EINVAL);
  v4l2_format f = *chosen;
  if (xioctl(VIDIOC_S_FMT, &f) != 0) return errnoError("the camera refused its format");
  // S_FMT may adjust the format once more, so its answer is checked again and stored. Readers of
  // the pictures must use format(), not the size they asked for.
  if (!isConvertibleFourcc(f.fmt.pix.pixelformat) || f.fmt.pix.width == 0 || f.fmt.pix.height == 0) {
    return errnoError("the camera switched to a format Tamberlo cannot read", EINVAL);
  }
  format_ = V4l2Format{f.fmt.pix.pixelformat, static_cast<int>(f.fmt.pix.width), static_cast<int>(f.fmt.pix.height),
                       static_cast<int>(f.fmt.pix.bytesperline), f.fmt.pix.sizeimage};
  v4l2_streamparm parm {};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    // The interval is seconds per frame, so 30 frames per second is written as 1/30.
    parm.parm.capture.timeperframe = v4l2_fract{1, static_cast<__u32>(fps)};
    xioctl(VIDIOC_S_PARM, &parm);  // a camera that keeps its own rate is still usable
  }
  return {};
}

Result<void> V4l2Device::startStreaming(int bufferCount) {
  v4l2_requestbuffers req {};
  req.count = bufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(VIDIOC_REQBUFS, &req) != 0 || req.count == 0) return errnoError("the camera gives no capture buffers");
  // The driver may grant a different number of buffers than bufferCount, so the loop follows the
  // count it wrote back.
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf {};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (xioctl(VIDIOC_QUERYBUF, &buf) != 0) return errnoError("cannot query a capture buffer");
    void* address = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), buf.m.offset);
    if (address == MAP_FAILED) return errnoError("cannot map a capture buffer");
    // Recorded before queueing, so that stopStreaming can unmap it if a later step fails.
    // Positions in mappings_ equal the driver's buffer indexes, which dequeue uses for its lookup.
    mappings_.push_back(Mapping{address, buf.length});
    if (xioctl(VIDIOC_QBUF, &buf) != 0) return errnoError("cannot queue a capture buffer");
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(VIDIOC_STREAMON, &type) != 0) return errnoError("the camera does not start streaming");
  streaming_ = true;
  return {};
}

std::optional<V4l2Buffer> V4l2Device::dequeue(int timeoutMs) {
  pollfd pfd{fd_.get(), POLLIN, 0};
  const int rc = poll(&pfd, 1, timeoutMs);
  // A failed poll, for instance one interrupted by a signal, looks like a time-out to the caller
  // and leaves lost_ alone.
  if (rc <= 0) return std::nullopt;
  if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    lost_ = true;
    return std::nullopt;
  }
  v4l2_buffer buf {};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  if (xioctl(VIDIOC_DQBUF, &buf) != 0) {
    if (errno == ENODEV || errno == EIO) lost_ = true;
    return std::nullopt;
  }
  if (buf.index >= mappings_.size()) return std::nullopt;
  V4l2Buffer out;
  out.index = static_cast<int>(buf.index);
  out.data = static_cast<const uint8_t*>(mappings_[buf.index].address);
  // A driver that reports more bytes than it mapped must not make us read past the mapping.
  out.size = std::min<size_t>(buf.bytesused, mappings_[buf.index].length);
  // Seconds and microseconds become one count: 12 s and 500000 µs give 12500000. With another
  // clock the timestamp keeps its default.
  if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
    out.timestamp = media::MediaTime::make(static_cast<int64_t>(buf.timestamp.tv_sec) * 1000000 + buf.timestamp.tv_usec,
                                           1000000);
  }
  if (buf.flags & V4L2_BUF_FLAG_ERROR) {
    // The caller gets no index for a damaged picture, so the buffer has to go back here; otherwise
    // each such picture would leave the driver one buffer fewer.
    requeue(out.index);
    return std::nullopt;
  }
  return out;
}

void V4l2Device::requeue(int index) {
  v4l2_buffer buf {};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  buf.index = index;
  xioctl(VIDIOC_QBUF, &buf);
}

// Streaming ends first, then the mappings go, and last a request for zero buffers frees the
// driver's memory, which a driver may refuse while buffers are mapped. It also cleans up after a
// startStreaming that failed halfway, and can be called repeatedly.
void V4l2Device::stopStreaming() {
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  for (const Mapping& m : mappings_) munmap(m.address, m.length);
  mappings_.clear();
  if (fd_.valid()) {
    v4l2_requestbuffers req {};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    xioctl(VIDIOC_REQBUFS, &req);
  }
}

}  // namespace tamberlo::capture
