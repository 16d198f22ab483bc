#include "platform/ui/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QImageReader>
#include <QStandardPaths>

namespace tamberlo::ui {
namespace {

// The endings movie files usually have; the converter reads any that FFmpeg does, whatever the
// name, so these only fill the dialog's filter.
constexpr const char* kMovieSuffixes[] = {"mp4", "m4v", "mov", "mkv", "webm", "avi", "mpg", "mpeg",
                                          "ts",  "mts", "m2ts", "3gp", "ogv", "wmv", "flv"};

OpenUrlHandler& openUrlHandler() {
  static OpenUrlHandler handler;
  return handler;
}

ImageFileChooser& imageFileChooser() {
  static ImageFileChooser chooser;
  return chooser;
}

std::optional<QString> runImageDialog(QWidget* parent) {
  QFileDialog dialog(parent, QObject::tr("Choose Picture or Movie"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList pictures;
  for (const QByteArray& suffix : QImageReader::supportedImageFormats())
    pictures << QStringLiteral("*.") + QString::fromLatin1(suffix);
  QStringList movies;
  for (const char* suffix : kMovieSuffixes) movies << QStringLiteral("*.") + QString::fromLatin1(suffix);
  // One entry that takes everything first: people pick "a picture" or "a movie", not a format.
  const QString space(QLatin1Char(' '));
  dialog.setNameFilters({QObject::tr("Pictures and movies (%1)").arg(pictures.join(space) + space + movies.join(space)),
                         QObject::tr("Pictures (%1)").arg(pictures.join(space)),
                         QObject::tr("Movies (%1)").arg(movies.join(space))});
  dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

}  // namespace

bool openUrl(const QUrl& url) {
  if (openUrlHandler()) return openUrlHandler()(url);
  return QDesktopServices::openUrl(url);
}

std::optional<QString> chooseImageFile(QWidget* parent) {
  if (imageFileChooser()) return imageFileChooser()(parent);
  return runImageDialog(parent);
}

void setOpenUrlHandler(OpenUrlHandler handler) { openUrlHandler() = std::move(handler); }
void setImageFileChooser(ImageFileChooser chooser) { imageFileChooser() = std::move(chooser); }

}  // namespace tamberlo::ui
