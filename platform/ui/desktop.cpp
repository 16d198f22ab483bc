/*
 * Routes two desktop requests through function slots that last as long as the process. openUrl and
 * chooseImageFile look at their slot on each call and use it when it is filled; otherwise they
 * turn to Qt's own URL opening or file dialog. The setters write the same slots without a lock, so
 * a change takes effect from the next call.
 */
#include "platform/ui/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QImageReader>
#include <QStandardPaths>

namespace tamberlo::ui {
namespace {

OpenUrlHandler& openUrlHandler() {
  static OpenUrlHandler handler;
  return handler;
}

ImageFileChooser& imageFileChooser() {
  static ImageFileChooser chooser;
  return chooser;
}

std::optional<QString> runImageDialog(QWidget* parent) {
  QFileDialog dialog(parent, QObject::tr("Choose Image"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList types;
  for (const QByteArray& type : QImageReader::supportedMimeTypes()) types << QString::fromLatin1(type);
  // One entry that takes every readable format first: people pick "a picture", not a format.
  QStringList patterns;
  // Suffixes such as png and jpg become "*.png *.jpg" inside one filter's parentheses, where Qt
  // expects spaces between patterns.
  for (const QByteArray& suffix : QImageReader::supportedImageFormats())
    patterns << QStringLiteral("*.") + QString::fromLatin1(suffix);
  dialog.setNameFilters({QObject::tr("Images (%1)").arg(patterns.join(QLatin1Char(' ')))});
  dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  // Cancelling and an empty selection both come back as nullopt.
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
