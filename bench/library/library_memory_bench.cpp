// Memory of a library of 1,000 image cards whose pictures are 12-megapixel photos (4000 × 3000
// JPEG): after a few pictures were drawn into frames (as the stage asks for them), after every
// card's tile thumbnail was made by the saved-cards grid's cache, and after every card's
// thumbnail was made by the library. Goal: under 400 MB resident.
//
// The 1,000 picture files are hard links to 20 distinct photos, which keeps the folder small;
// the library cannot tell, since it knows its pictures by name.
// Prints resident memory (now and peak), and the time per thumbnail.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "app/library/thumbnail_cache.h"

using namespace tamberlo::library;

namespace {

constexpr int kCards = 1000;
constexpr int kDistinctPhotos = 20;

// "VmRSS" or "VmHWM" of this process, in MB.
double statusMB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return -1;
}

// A photo-like picture: smooth light with fine grain, which costs a JPEG decoder what a real
// photo does (a flat colour would decode far faster).
QImage photo(int seed) {
  QImage image(4000, 3000, QImage::Format_RGB32);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int r = std::clamp((x * 255) / 4000 + grain(random), 0, 255);
      const int g = std::clamp((y * 255) / 3000 + grain(random), 0, 255);
      const int b = std::clamp(((x + y + seed * 300) % 512) / 2 + grain(random), 0, 255);
      row[x] = qRgb(r, g, b);
    }
  }
  return image;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAMBERLO_LOG", "stderr");
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  const QString images = dir.filePath(QStringLiteral("Images"));
  QDir().mkpath(images);

  QElapsedTimer clock;
  clock.start();
  QStringList photos;
  for (int i = 0; i < kDistinctPhotos; ++i) {
    photos << dir.filePath(QStringLiteral("photo-%1.jpg").arg(i));
    photo(i).save(photos.last(), "JPG", 90);
  }
  QList<Card> cards;
  for (int i = 0; i < kCards; ++i) {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    if (::link(QFile::encodeName(photos[i % kDistinctPhotos]).constData(),
               QFile::encodeName(images + QLatin1Char('/') + name).constData()) != 0) {
      std::perror("link");
      return 1;
    }
    cards.append(Card{QUuid::createUuid(), {name, i % 3 ? QString() : QStringLiteral("Card %1").arg(i), std::nullopt}});
  }
  QFile document(dir.filePath(QStringLiteral("library.json")));
  document.open(QIODevice::WriteOnly);
  document.write(encodeLibraryDocument(cards, {}));
  document.close();
  std::printf("set-up: %d photos of 4000 x 3000 (%lld KB each as JPEG), %d cards, %.1f s\n", kDistinctPhotos,
              QFileInfo(photos.first()).size() / 1024, kCards, clock.elapsed() / 1000.0);

  qputenv("TAMBERLO_LIBRARY_DIR", dir.path().toUtf8());
  const double atStart = statusMB("VmRSS:");
  CardLibrary library({});
  // The stage draws Up Next and On Air, and the user goes through a few cards.
  for (int i = 0; i < 30; ++i) library.imageNamed(library.cards()[i * 7].content.imageFile);
  const double afterPictures = statusMB("VmRSS:");

  // The window's grid: every card's tile thumbnail (160 x 90 points at 2x), drawn by the view's
  // workers, as scrolling through the whole library asks for them.
  // Kept to the end, as the window keeps it.
  std::vector<double> times;
  ThumbnailCache tiles(library.imagesDirectory());
  clock.start();
  for (const Card& card : library.cards()) tiles.request({card.content, QSize(320, 180), 2.0});
  while (tiles.pendingCount() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::processEvents();
  std::printf("grid thumbnails: %lld drawn in %.1f s, %.0f MB held\n", static_cast<long long>(tiles.renderedCount()),
              clock.elapsed() / 1000.0, tiles.heldBytes() / 1048576.0);
  const double afterTiles = statusMB("VmRSS:");

  // The library's own thumbnails (440 x 248), one for every card.
  clock.start();
  for (const Card& card : library.cards()) {
    QElapsedTimer one;
    one.start();
    const QImage thumbnail = library.thumbnail(card.content);
    times.push_back(one.nsecsElapsed() / 1e6);
    if (thumbnail.isNull()) std::printf("no thumbnail for %s\n", qPrintable(*card.content.imageFile));
  }
  const double thumbnailsSeconds = clock.elapsed() / 1000.0;
  const double afterThumbnails = statusMB("VmRSS:");

  std::printf("resident: %.0f MB before the library, %.0f MB after 30 pictures drawn, %.0f MB after the grid's "
              "%d thumbnails, %.0f MB after the library's %d thumbnails; peak %.0f MB (goal under 400 MB)\n",
              atStart, afterPictures, afterTiles, kCards, afterThumbnails, kCards, statusMB("VmHWM:"));
  std::printf("library caches: pictures %.0f MB, thumbnails %.0f MB\n", library.imageCacheBytes() / 1048576.0,
              library.thumbnailCacheBytes() / 1048576.0);
  std::printf("library thumbnail of a 12-megapixel photo: median %.1f ms (%d in %.1f s)\n", median(times), kCards,
              thumbnailsSeconds);
  return 0;
}
