#include "platform/capture/frame_converter.h"

#include <linux/videodev2.h>

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/media/av_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace tamberlo::capture {
namespace {

namespace av = media::av;

Error refused(const char* why) { return av::ffmpegError(AVERROR(EINVAL), why); }

AVPixelFormat rawFormat(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return AV_PIX_FMT_YUYV422;
    case V4L2_PIX_FMT_UYVY: return AV_PIX_FMT_UYVY422;
    case V4L2_PIX_FMT_NV12: return AV_PIX_FMT_NV12;
    case V4L2_PIX_FMT_YUV420: return AV_PIX_FMT_YUV420P;
    case V4L2_PIX_FMT_BGR24: return AV_PIX_FMT_BGR24;
    case V4L2_PIX_FMT_RGB24: return AV_PIX_FMT_RGB24;
    // V4L2 and FFmpeg name this layout differently: in memory the bytes run blue, green, red,
    // alpha. The next case is the same with an unused fourth byte.
    case V4L2_PIX_FMT_ABGR32: return AV_PIX_FMT_BGRA;
    case V4L2_PIX_FMT_XBGR32: return AV_PIX_FMT_BGR0;
    case V4L2_PIX_FMT_GREY: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
  }
}

// Packed and semi-planar YUV go to BGRA by way of planar YUV: swscale has no fast road from
// YUYV (or NV12) to BGRA, 1.1 ms (0.9 ms) for a 1280 × 720 picture, while it repacks either into
// planar YUV and turns that into BGRA with its SIMD converter in 0.3 ms together (measured here,
// FFmpeg 5.1). At 30 pictures a second that is 2 % of a core less for the usual webcam formats.
AVPixelFormat planarFor(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_NV12: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_NONE;
  }
}

}  // namespace

struct FrameConverter::State {
  int width;
  int height;
  av::Scaler scaler;
  av::CodecContextPtr jpeg;
  av::PacketPtr packet;
  av::AVFramePtr decoded;
  tjhandle turbo = nullptr;
  std::vector<uint8_t> planes;  // the YUV planes of the last picture, kept for the next

  ~State() {
    if (turbo) tjDestroy(turbo);
  }

  // A camera picture at the frame's size, in the layouts cameras send: TurboJPEG decodes it to its
  // YUV planes and libyuv converts those, full-range BT.601 as JPEG is, into the new frame (about
  // two thirds of FFmpeg's decoder and libswscale together, bench_mjpeg_decode). Absent for
  // anything else (another size, an unusual layout, a damaged picture): FFmpeg then decides.
  std::optional<media::Frame> decodeJpegFast(const RawPicture& picture) {
    if (!turbo && !(turbo = tjInitDecompress())) return std::nullopt;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    const auto size = static_cast<unsigned long>(picture.size);
    if (tjDecompressHeader3(turbo, picture.data, size, &w, &h, &subsampling, &colorspace) != 0) return std::nullopt;
    if (w != width || h != height) return std::nullopt;
    if (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) return std::nullopt;
    const int components = subsampling == TJSAMP_GRAY ? 1 : 3;
    if (subsampling != TJSAMP_420 && subsampling != TJSAMP_422 && subsampling != TJSAMP_444 &&
        subsampling != TJSAMP_GRAY)
      return std::nullopt;
    int strides[3] = {};
    int heights[3] = {};
    size_t total = 0;
    for (int i = 0; i < components; ++i) {
      strides[i] = tjPlaneWidth(i, w, subsampling);
      heights[i] = tjPlaneHeight(i, h, subsampling);
      if (strides[i] <= 0 || heights[i] <= 0) return std::nullopt;
      total += static_cast<size_t>(strides[i]) * heights[i];
    }
    planes.resize(total);
    unsigned char* plane[3] = {planes.data(), nullptr, nullptr};
    if (components == 3) {
      plane[1] = plane[0] + static_cast<size_t>(strides[0]) * heights[0];
      plane[2] = plane[1] + static_cast<size_t>(strides[1]) * heights[1];
    }
    // A warning (a damaged or cut-off picture) counts as a failure here: FFmpeg's decoder, which
    // the layer has always used, says whether such a picture is shown.
    if (tjDecompressToYUVPlanes(turbo, picture.data, size, plane, w, strides, h, 0) != 0) return std::nullopt;
    Result<media::Frame> out = media::PixelBufferPool::shared().create(width, height);
    if (!out) return std::nullopt;
    media::PixelBufferLock lock(*out, media::kLockNone);
    if (!lock.ok()) return std::nullopt;
    uint8_t* dst = lock.data();
    const int dstStride = static_cast<int>((*out)->bytesPerRow());
    int rc = -1;
    switch (subsampling) {
      case TJSAMP_420:
        rc = libyuv::J420ToARGB(plane[0], strides[0], plane[1], strides[1], plane[2], strides[2], dst, dstStride, w, h);
        break;
      case TJSAMP_422:
        rc = libyuv::J422ToARGB(plane[0], strides[0], plane[1], strides[1], plane[2], strides[2], dst, dstStride, w, h);
        break;
      case TJSAMP_444:
        rc = libyuv::J444ToARGB(plane[0], strides[0], plane[1], strides[1], plane[2], strides[2], dst, dstStride, w, h);
        break;
      case TJSAMP_GRAY: rc = libyuv::J400ToARGB(plane[0], strides[0], dst, dstStride, w, h); break;
    }
    if (rc != 0) return std::nullopt;
    return std::move(*out);
  }
  av::Scaler repack;
  std::vector<uint8_t> planar;  // the repacked picture; kept for the next one

  Result<media::Frame> scale(const uint8_t* const givenPlanes[4], const int givenStrides[4], int w, int h,
                             AVPixelFormat format, int colorspace, bool fullRange) {
    const uint8_t* const* planes = givenPlanes;
    const int* strides = givenStrides;
    uint8_t* repacked[4] = {};
    int repackedStrides[4] = {};
    if (const AVPixelFormat planarFormat = planarFor(format); planarFormat != AV_PIX_FMT_NONE) {
      const int size = av_image_get_buffer_size(planarFormat, w, h, 32);
      if (size < 0) return av::avError("a picture size this layer cannot read", size);
      if (planar.size() < static_cast<size_t>(size)) planar.resize(static_cast<size_t>(size));
      av_image_fill_arrays(repacked, repackedStrides, planar.data(), planarFormat, w, h, 32);
      const Result<void> configured = repack.configure(w, h, format, w, h, planarFormat, colorspace, fullRange);
      if (!configured) return configured.error();
      sws_scale(repack.get(), givenPlanes, givenStrides, 0, h, repacked, repackedStrides);
      planes = repacked;
      strides = repackedStrides;
      format = planarFormat;
    }
    Result<media::Frame> out = media::PixelBufferPool::shared().create(width, height);
    if (!out) return out;
    media::PixelBufferLock lock(*out, media::kLockNone);
    if (!lock.ok()) return refused("the new frame cannot be written");
    const Result<void> configured =
        scaler.configure(w, h, format, width, height, AV_PIX_FMT_BGRA, colorspace, fullRange);
    if (!configured) return configured.error();
    uint8_t* dst[4] = {lock.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>((*out)->bytesPerRow()), 0, 0, 0};
    sws_scale(scaler.get(), planes, strides, 0, h, dst, dstStride);
    return out;
  }

  Result<void> openJpegDecoder() {
    av::forwardLibraryLogging();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return av::ffmpegError(AVERROR_DECODER_NOT_FOUND, "no MJPEG decoder");
    jpeg.reset(avcodec_alloc_context3(codec));
    packet.reset(av_packet_alloc());
    decoded.reset(av_frame_alloc());
    if (!jpeg || !packet || !decoded) {
      jpeg.reset();
      return av::ffmpegError(AVERROR(ENOMEM), "no memory for the MJPEG decoder");
    }
    if (const int rc = avcodec_open2(jpeg.get(), codec, nullptr); rc < 0) {
      jpeg.reset();
      return av::avError("cannot open the MJPEG decoder", rc);
    }
    return {};
  }

  Result<media::Frame> decodeJpeg(const RawPicture& picture) {
    if (std::optional<media::Frame> fast = decodeJpegFast(picture)) return std::move(*fast);
    if (!jpeg) {
      if (Result<void> opened = openJpegDecoder(); !opened) return std::move(opened).error();
    }
    // The decoder reads the packet through a padded copy, so a short or damaged picture cannot
    // make it read past the camera's buffer.
    int rc = av_new_packet(packet.get(), static_cast<int>(picture.size));
    if (rc < 0) return av::avError("no memory for the picture", rc);
    std::memcpy(packet->data, picture.data, picture.size);
    rc = avcodec_send_packet(jpeg.get(), packet.get());
    av_packet_unref(packet.get());
    if (rc < 0) return av::avError("damaged picture", rc);
    rc = avcodec_receive_frame(jpeg.get(), decoded.get());
    if (rc < 0) return av::avError("damaged picture", rc);
    Result<media::Frame> out = scale(decoded->data, decoded->linesize, decoded->width, decoded->height,
                                     static_cast<AVPixelFormat>(decoded->format), decoded->colorspace,
                                     decoded->color_range == AVCOL_RANGE_JPEG);
    av_frame_unref(decoded.get());
    return out;
  }

  // Each plane from its own memory, each checked against its own size.
  Result<media::Frame> convertPlanes(const RawPicture& picture, AVPixelFormat format, int strides[4]) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const int planeCount = av_pix_fmt_count_planes(format);
    if (!descriptor || planeCount < 2 || planeCount > 3) return refused("separate planes for a format with one");
    const uint8_t* planes[4] = {picture.data, nullptr, nullptr, nullptr};
    size_t sizes[3] = {picture.size, 0, 0};
    for (int i = 1; i < planeCount; ++i) {
      const RawPicture::Plane& plane = picture.laterPlanes[i - 1];
      if (!plane.data) return refused("a plane is missing");
      if (plane.bytesPerLine > 0) {
        if (plane.bytesPerLine < strides[i]) return refused("rows shorter than the picture is wide");
        strides[i] = plane.bytesPerLine;
      }
      planes[i] = plane.data;
      sizes[i] = plane.size;
    }
    const int chromaHeight = AV_CEIL_RSHIFT(picture.height, descriptor->log2_chroma_h);
    for (int i = 0; i < planeCount; ++i) {
      const int rows = i == 0 ? picture.height : chromaHeight;
      if (static_cast<size_t>(strides[i]) * static_cast<size_t>(rows) > sizes[i]) {
        return refused("the picture is too short for its format");
      }
    }
    return scale(planes, strides, picture.width, picture.height, format, AVCOL_SPC_UNSPECIFIED, false);
  }

  Result<media::Frame> convertRaw(const RawPicture& picture) {
    const AVPixelFormat format = rawFormat(picture.fourcc);
    if (format == AV_PIX_FMT_NONE) return refused("a pixel format this layer cannot read");
    int strides[4] = {};
    if (const int rc = av_image_fill_linesizes(strides, format, picture.width); rc < 0) {
      return av::avError("a picture size this layer cannot read", rc);
    }
    if (picture.bytesPerLine > 0) {
      if (picture.bytesPerLine < strides[0]) return refused("rows shorter than the picture is wide");
      // V4L2 gives the first plane's stride; chroma planes scale with it.
      const int packed0 = strides[0];
      for (int i = 0; i < 4; ++i) {
        if (strides[i]) strides[i] = static_cast<int>(static_cast<int64_t>(strides[i]) * picture.bytesPerLine / packed0);
      }
    }
    uint8_t* planes[4] = {};
    if (picture.laterPlanes[0].data) return convertPlanes(picture, format, strides);
    const int needed = av_image_fill_pointers(planes, format, picture.height, const_cast<uint8_t*>(picture.data), strides);
    if (needed < 0 || static_cast<size_t>(needed) > picture.size) {
      return refused("the picture is too short for its format");
    }
    return scale(planes, strides, picture.width, picture.height, format, AVCOL_SPC_UNSPECIFIED, false);
  }
};

bool scaleBgraPicture(const uint8_t* source, int sourceBytesPerRow, int sourceWidth, int sourceHeight,
                      uint8_t* target, int targetBytesPerRow, int targetWidth, int targetHeight) {
  if (!source || !target || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return false;
  if (sourceBytesPerRow < sourceWidth * 4 || targetBytesPerRow < targetWidth * 4) return false;
  // libyuv's ARGB is BGRA in memory; the box filter averages every source pixel a target covers.
  return libyuv::ARGBScale(source, sourceBytesPerRow, sourceWidth, sourceHeight, target, targetBytesPerRow, targetWidth,
                           targetHeight, libyuv::kFilterBox) == 0;
}

FrameConverter::FrameConverter(int width, int height) : state_(new State{width, height, {}, {}, {}, {}}) {}

// Defined here because unique_ptr can delete State only where the type is complete.
FrameConverter::~FrameConverter() = default;

Result<media::Frame> FrameConverter::convert(const RawPicture& picture) {
  // Positive dimensions also keep the packed stride above zero, which convertRaw divides by.
  if (!picture.data || picture.size == 0 || picture.width <= 0 || picture.height <= 0) return refused("no picture");
  if (picture.fourcc == V4L2_PIX_FMT_MJPEG || picture.fourcc == V4L2_PIX_FMT_JPEG) return state_->decodeJpeg(picture);
  return state_->convertRaw(picture);
}

}  // namespace tamberlo::capture
