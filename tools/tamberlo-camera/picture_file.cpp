#include "tools/tamberlo-camera/picture_file.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QBuffer>
#include <algorithm>

#include "platform/base/atomic_file.h"
#include "shared/camera_identity.h"

namespace tamberlo::tools {
namespace {

QString qPath(const std::string& path) { return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())); }

// The format Qt writes for a file name: its suffix when Qt writes that, else PNG.
QByteArray writeFormatFor(const std::string& path) {
  const QByteArray suffix = QFileInfo(qPath(path)).suffix().toLower().toLatin1();
  return !suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray("png");
}

}  // namespace

Result<media::Frame> frameFromPictureFile(const std::string& path) {
  QImageReader reader(qPath(path));
  reader.setAutoTransform(true);
  QImage picture = reader.read();
  if (picture.isNull()) {
    const QFileInfo file(qPath(path));
    if (!file.exists()) return plainError("cannot open " + path + ": no such file");
    if (file.isDir()) return plainError("cannot read " + path + " as a picture: it is a folder");
    if (!file.isReadable()) return plainError("cannot open " + path + ": permission denied");
    return plainError("cannot read " + path + " as a picture: " + reader.errorString().toStdString());
  }
  // Premultiplied, a pixel over black is the pixel with its alpha made opaque.
  const QSize fitted = picture.size().scaled(camera::kFrameWidth, camera::kFrameHeight, Qt::KeepAspectRatio)
                           .expandedTo(QSize(1, 1));
  picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  Result<media::Frame> created = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight);
  if (!created) return plainError("cannot make a frame");
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  const int left = (camera::kFrameWidth - picture.width()) / 2;
  const int top = (camera::kFrameHeight - picture.height()) / 2;
  constexpr uint32_t kOpaqueBlack = 0xFF000000;
  for (int y = 0; y < camera::kFrameHeight; ++y) {
    // Frames are BGRA bytes, which is QImage's ARGB32 word on this little-endian machine.
    auto* row = reinterpret_cast<uint32_t*>(lock.data() + static_cast<size_t>(y) * frame->bytesPerRow());
    std::fill(row, row + camera::kFrameWidth, kOpaqueBlack);
    if (y < top || y >= top + picture.height()) continue;
    const auto* in = reinterpret_cast<const uint32_t*>(picture.constScanLine(y - top));
    for (int x = 0; x < picture.width(); ++x) row[left + x] = in[x] | kOpaqueBlack;
  }
  return frame;
}

Result<void> writeFrameToPictureFile(const media::Frame& frame, const std::string& path) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  if (!lock.data()) return plainError("cannot read the frame");
  const QImage picture(static_cast<const uchar*>(lock.data()), frame->width(), frame->height(), static_cast<qsizetype>(frame->bytesPerRow()),
                       QImage::Format_ARGB32);
  // Encoded in memory first, then written all or nothing: QSaveFile would rename a short file over
  // an older snapshot when the disk fills up.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, writeFormatFor(path));
  if (!writer.write(picture)) return plainError("cannot write " + path + ": " + writer.errorString().toStdString());
  const Result<void> written = files::replaceFile(path, std::string_view(bytes.constData(), size_t(bytes.size())));
  if (!written) {
    return written.error().reworded("cannot write " + path + ": " + files::describeWriteError(written.error()));
  }
  return {};
}

}  // namespace tamberlo::tools
