// What one 1280 × 720 MJPEG camera picture costs to become a BGRA frame, side by side in one run:
//   - FFmpeg's own way: its MJPEG decoder, then libswscale to BGRA (the reference);
//   - TurboJPEG decoding straight to BGRA;
//   - libyuv's MJPGToARGB (libyuv's ARGB is BGRA in memory), when it takes these pictures;
//   - TurboJPEG decoding to its YUV planes, then libyuv's J422ToARGB;
//   - the capture layer's FrameConverter, which a camera's pictures go through.
// Each writes into a frame from the pixel-buffer pool, as a camera picture must end up. The
// pictures are 30 different 4:2:2 JPEGs as USB cameras send (made with the ffmpeg command). CPU
// time of this thread per picture, median of 5 rounds of 300 pictures; the ratios are against
// FFmpeg. Fails (exit 1) when a way decodes nothing or its picture differs from FFmpeg's.
#include <linux/videodev2.h>
#include <time.h>

#include <libyuv.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/capture/frame_converter.h"
#include "platform/media/av_support.h"
#include "platform/media/frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

using namespace tamberlo;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

[[noreturn]] void fail(const std::string& why) {
  std::printf("FAIL %s\n", why.c_str());
  std::exit(1);
}

using Decode = std::function<media::Frame(const std::vector<uint8_t>&)>;

media::Frame poolFrame() {
  auto created = media::PixelBufferPool::shared().create(kWidth, kHeight);
  if (!created) fail("no frame from the pool");
  return std::move(*created);
}

struct FFmpegWay {
  media::av::CodecContextPtr context;
  media::av::PacketPtr packet{av_packet_alloc()};
  media::av::AVFramePtr decoded{av_frame_alloc()};
  media::av::Scaler scaler;
  FFmpegWay() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    context.reset(avcodec_alloc_context3(codec));
    if (!codec || avcodec_open2(context.get(), codec, nullptr) < 0) fail("no FFmpeg MJPEG decoder");
  }
  media::Frame operator()(const std::vector<uint8_t>& jpeg) {
    if (av_new_packet(packet.get(), static_cast<int>(jpeg.size())) < 0) return nullptr;
    std::copy(jpeg.begin(), jpeg.end(), packet->data);
    const int sent = avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 || avcodec_receive_frame(context.get(), decoded.get()) < 0) return nullptr;
    media::Frame frame = poolFrame();
    {
      media::PixelBufferLock lock(frame, media::kLockNone);
      if (!scaler.configure(decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format), kWidth,
                            kHeight, AV_PIX_FMT_BGRA, decoded->colorspace, decoded->color_range == AVCOL_RANGE_JPEG))
        return nullptr;
      uint8_t* dst[4] = {lock.data(), nullptr, nullptr, nullptr};
      const int stride[4] = {static_cast<int>(frame->bytesPerRow()), 0, 0, 0};
      sws_scale(scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, dst, stride);
    }
    av_frame_unref(decoded.get());
    return frame;
  }
};

struct TurboWay {
  tjhandle handle = tjInitDecompress();
  int flags;
  explicit TurboWay(int f) : flags(f) {
    if (!handle) fail("no TurboJPEG decompressor");
  }
  TurboWay(TurboWay&& other) noexcept : handle(other.handle), flags(other.flags) { other.handle = nullptr; }
  ~TurboWay() {
    if (handle) tjDestroy(handle);
  }
  media::Frame operator()(const std::vector<uint8_t>& jpeg) {
    media::Frame frame = poolFrame();
    media::PixelBufferLock lock(frame, media::kLockNone);
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), lock.data(), kWidth, static_cast<int>(frame->bytesPerRow()),
                      kHeight, TJPF_BGRA, flags) != 0)
      return nullptr;
    return frame;
  }
};

// Decoded to 4:2:2 planes by TurboJPEG, converted by libyuv (full-range BT.601, as JPEG is).
struct TurboPlanesLibyuvWay {
  TurboWay turbo{0};
  std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight), u = std::vector<uint8_t>(kWidth / 2 * kHeight),
                       v = std::vector<uint8_t>(kWidth / 2 * kHeight);
  media::Frame operator()(const std::vector<uint8_t>& jpeg) {
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    if (tjDecompressToYUVPlanes(turbo.handle, jpeg.data(), jpeg.size(), planes, kWidth, strides, kHeight, 0) != 0)
      return nullptr;
    media::Frame frame = poolFrame();
    media::PixelBufferLock lock(frame, media::kLockNone);
    if (libyuv::J422ToARGB(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, lock.data(),
                           static_cast<int>(frame->bytesPerRow()), kWidth, kHeight) != 0)
      return nullptr;
    return frame;
  }
};

media::Frame libyuvWay(const std::vector<uint8_t>& jpeg) {
  media::Frame frame = poolFrame();
  media::PixelBufferLock lock(frame, media::kLockNone);
  if (libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), lock.data(), static_cast<int>(frame->bytesPerRow()), kWidth,
                         kHeight, kWidth, kHeight) != 0)
    return nullptr;
  return frame;
}

// Largest difference of one channel between two frames, and the mean difference.
std::pair<int, double> difference(const media::Frame& a, const media::Frame& b) {
  media::PixelBufferLock la(a, media::kLockReadOnly), lb(b, media::kLockReadOnly);
  int largest = 0;
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* ra = la.data() + y * a->bytesPerRow();
    const uint8_t* rb = lb.data() + y * b->bytesPerRow();
    for (int x = 0; x < kWidth * 4; ++x) {
      if (x % 4 == 3) continue;
      const int d = std::abs(ra[x] - rb[x]);
      largest = std::max(largest, d);
      sum += d;
    }
  }
  return {largest, sum / (kWidth * kHeight * 3.0)};
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("mjpeg-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 30 "
                              "-pix_fmt yuvj422p -c:v mjpeg -q:v 4 " + (dir / "p%02d.jpg").string();
  if (std::system(command.c_str()) != 0) fail("ffmpeg could not make the pictures");
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 1; i <= 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d.jpg", i);
    std::ifstream in(dir / name, std::ios::binary);
    pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (pictures.back().empty()) fail(std::string("picture missing: ") + name);
  }
  std::filesystem::remove_all(dir);

  FFmpegWay ffmpeg;
  TurboWay turbo(0), turboFast(TJFLAG_FASTDCT);
  TurboPlanesLibyuvWay turboLibyuv;
  capture::FrameConverter converter(kWidth, kHeight);
  auto converterWay = [&](const std::vector<uint8_t>& jpeg) {
    auto frame = converter.convert({V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0, jpeg.data(), jpeg.size()});
    return frame ? std::move(*frame) : media::Frame();
  };
  struct Way {
    const char* name;
    Decode decode;
  } ways[] = {
      {"FFmpeg MJPEG decoder + libswscale to BGRA", std::ref(ffmpeg)},
      {"TurboJPEG straight to BGRA", std::ref(turbo)},
      {"TurboJPEG straight to BGRA, fast DCT", std::ref(turboFast)},
      {"libyuv MJPGToARGB", libyuvWay},
      {"TurboJPEG to 4:2:2 planes + libyuv J422ToARGB", std::ref(turboLibyuv)},
      {"FrameConverter (the capture layer)", converterWay},
  };
  // Every way must give FFmpeg's picture: on average within a level or two (the decoders
  // upsample the colour differently, so single pixels at sharp colour edges differ more).
  const media::Frame reference = ffmpeg(pictures[7]);
  if (!reference) fail("FFmpeg decoded nothing");
  std::vector<const Way*> usable;
  for (const Way& way : ways) {
    const media::Frame frame = way.decode(pictures[7]);
    // libyuv's own JPEG reader refuses some cameras' pictures; it is then no candidate.
    if (!frame && std::string(way.name).rfind("libyuv MJPG", 0) == 0) {
      std::printf("%-46s refuses these pictures: no candidate\n", way.name);
      continue;
    }
    if (!frame) fail(std::string(way.name) + ": decoded nothing");
    usable.push_back(&way);
    const auto [largest, mean] = difference(reference, frame);
    std::printf("%-46s differs from FFmpeg's picture by %.2f levels on average (largest %d)\n", way.name, mean, largest);
    if (mean > 2.0)
      fail(std::string(way.name) + ": picture differs from FFmpeg's (mean " + std::to_string(mean) + ", largest " +
           std::to_string(largest) + ")");
  }
  std::printf("%-46s %12s %8s\n", "1280 x 720 MJPEG (4:2:2) to a BGRA frame", "ms/picture", "vs FFmpeg");
  std::vector<double> costs;
  for (const Way* candidate : usable) {
    const Way& way = *candidate;
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
      const double start = threadCpuMs();
      int decoded = 0;
      for (int i = 0; i < 300; ++i)
        if (way.decode(pictures[i % pictures.size()])) ++decoded;
      if (decoded != 300) fail(std::string(way.name) + ": only " + std::to_string(decoded) + " of 300 decoded");
      rounds.push_back((threadCpuMs() - start) / 300);
    }
    std::sort(rounds.begin(), rounds.end());
    costs.push_back(rounds[2]);
    std::printf("%-46s %12.3f %7.2fx\n", way.name, rounds[2], rounds[2] / costs.front());
  }
  return 0;
}
