#include "tools/tamberlo-camera/picture_file.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>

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

media::Frame frameFromPictureFile(const std::string& path, std::string* error) {
  QImageReader reader(qPath(path));
  reader.setAutoTransform(true);
  QImage picture = reader.read();
  if (picture.isNull()) {
    const QFileInfo file(qPath(path));
    if (!file.exists())
      *error = "cannot open " + path + ": no such file";
    else if (file.isDir())
      *error = "cannot read " + path + " as a picture: it is a folder";
    else if (!file.isReadable())
      *error = "cannot open " + path + ": permission denied";
    else
      *error = "cannot read " + path + " as a picture: " + reader.errorString().toStdString();
    return nullptr;
  }
  // Premultiplied, a pixel over black is the pixel with its alpha made opaque.
  const QSize fitted = picture.size().scaled(camera::kFrameWidth, camera::kFrameHeight, Qt::KeepAspectRatio)
                           .expandedTo(QSize(1, 1));
  picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  Result<media::Frame> created = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight);
  if (!created) {
    *error = "cannot make a frame";
    return nullptr;
  }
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

bool writeFrameToPictureFile(const media::Frame& frame, const std::string& path, std::string* error) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  if (!lock.data()) {
    *error = "cannot read the frame";
    return false;
  }
  const QImage picture(static_cast<const uchar*>(lock.data()), frame->width(), frame->height(), static_cast<qsizetype>(frame->bytesPerRow()),
                       QImage::Format_ARGB32);
  QSaveFile file(qPath(path));
  if (!file.open(QIODevice::WriteOnly)) {
    *error = "cannot write " + path + ": " + file.errorString().toStdString();
    return false;
  }
  QImageWriter writer(&file, writeFormatFor(path));
  if (!writer.write(picture)) {
    *error = "cannot write " + path + ": " + writer.errorString().toStdString();
    return false;  // the save file removes what it wrote
  }
  if (!file.commit()) {
    *error = "cannot write " + path + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace tamberlo::tools
