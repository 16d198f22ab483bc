// Loading and saving libraries of 100, 1,000 and 10,000 cards, and encoding their text;
// thumbnails of 100 distinct cards, cold (a fresh library: pictures decoded, cards rendered) and
// cached; one grid tile's thumbnail as the saved-cards view's workers draw it (picture read and
// decoded each time), at the default width of 140 and the largest, 220 on a 2× screen.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "app/library/thumbnail_renderer.h"

using namespace tamberlo::library;
using tamberlo::render::CardContent;

namespace {

// A library folder whose document holds `count` still cards with captions.
std::unique_ptr<QTemporaryDir> makeLibrary(int count) {
  auto dir = std::make_unique<QTemporaryDir>();
  QList<Card> cards;
  cards.reserve(count);
  for (int i = 0; i < count; ++i) {
    cards.append(Card{QUuid::createUuid(),
                      {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg"),
                       QStringLiteral("Card number %1, back in a moment").arg(i), std::nullopt}});
  }
  QMap<QString, Session> sessions;
  sessions.insert(videoSessionKey, Session{cards.first().content, cards.last().content});
  QFile file(dir->filePath(QStringLiteral("library.json")));
  file.open(QIODevice::WriteOnly);
  file.write(encodeLibraryDocument(cards, sessions));
  qputenv("TAMBERLO_LIBRARY_DIR", dir->path().toUtf8());
  return dir;
}

void BM_Load(benchmark::State& state) {
  const auto dir = makeLibrary(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CardLibrary library({});
    benchmark::DoNotOptimize(library.cards().size());
  }
}
BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A whole save, as a card change makes it: encoded and written (temporary file, sync, rename) by
// the library's writer thread while the caller waits. The CPU time is the process's, so it
// counts the writer's work; the wall time adds the wait for the disk.
void BM_Save(benchmark::State& state) {
  const auto dir = makeLibrary(static_cast<int>(state.range(0)));
  CardLibrary library({});
  for (auto _ : state) library.save();
}
BENCHMARK(BM_Save)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()
    ->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The document's text alone: the writer of library_document.cpp, and for comparison Qt's JSON
// writer on the same content (its text differs: four-space indentation, so it cannot be used
// for the file as it stands, whose bytes are part of its format).
void BM_Encode(benchmark::State& state) {
  const auto dir = makeLibrary(static_cast<int>(state.range(0)));
  CardLibrary library({});
  for (auto _ : state) benchmark::DoNotOptimize(encodeLibraryDocument(library.cards(), library.sessions()));
}
BENCHMARK(BM_Encode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

QJsonObject contentObject(const CardContent& content) {
  QJsonObject object{{QStringLiteral("caption"), content.caption}};
  if (content.imageFile) object.insert(QStringLiteral("imageFile"), *content.imageFile);
  if (content.videoFile) object.insert(QStringLiteral("videoFile"), *content.videoFile);
  return object;
}

void BM_EncodeQJsonDocument(benchmark::State& state) {
  const auto dir = makeLibrary(static_cast<int>(state.range(0)));
  CardLibrary library({});
  for (auto _ : state) {
    QJsonArray cards;
    for (const Card& card : library.cards()) {
      cards.append(QJsonObject{{QStringLiteral("content"), contentObject(card.content)},
                               {QStringLiteral("id"), card.id.toString(QUuid::WithoutBraces).toUpper()}});
    }
    QJsonObject sessions;
    for (auto it = library.sessions().cbegin(); it != library.sessions().cend(); ++it) {
      QJsonObject session{{QStringLiteral("draft"), contentObject(it->draft)}};
      if (it->live) session.insert(QStringLiteral("live"), contentObject(*it->live));
      sessions.insert(it.key(), session);
    }
    const QJsonObject root{{QStringLiteral("cards"), cards}, {QStringLiteral("sessions"), sessions}};
    benchmark::DoNotOptimize(QJsonDocument(root).toJson(QJsonDocument::Indented));
  }
}
BENCHMARK(BM_EncodeQJsonDocument)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 100 contents over the nine starter pictures, each with its own caption.
QList<CardContent> distinctContents(CardLibrary& library) {
  QList<CardContent> contents;
  const QString resources = starterResourceDirectory();
  QList<QString> images;
  for (const Starter& starter : starterCards()) {
    if (starter.bundledImage && !images.contains(*starter.bundledImage)) images.append(*starter.bundledImage);
  }
  QList<QString> stored;
  for (const QString& image : images) stored.append(library.importImage(resources + QLatin1Char('/') + image).value_or(QString()));
  for (int i = 0; i < 100; ++i) {
    contents.append({stored[i % stored.size()], QStringLiteral("Caption %1").arg(i), std::nullopt});
  }
  return contents;
}

void BM_ThumbnailsCold(benchmark::State& state) {
  const auto dir = makeLibrary(1);
  for (auto _ : state) {
    state.PauseTiming();
    auto library = std::make_unique<CardLibrary>(QList<Starter>{});
    const QList<CardContent> contents = distinctContents(*library);
    state.ResumeTiming();
    for (const CardContent& content : contents) benchmark::DoNotOptimize(library->thumbnail(content).isNull());
  }
  state.SetLabel("100 thumbnails");
}
BENCHMARK(BM_ThumbnailsCold)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ThumbnailsCached(benchmark::State& state) {
  const auto dir = makeLibrary(1);
  CardLibrary library({});
  const QList<CardContent> contents = distinctContents(library);
  for (const CardContent& content : contents) library.thumbnail(content);
  for (auto _ : state) {
    for (const CardContent& content : contents) benchmark::DoNotOptimize(library.thumbnail(content).isNull());
  }
  state.SetLabel("100 thumbnails");
}
BENCHMARK(BM_ThumbnailsCached)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TileThumbnail(benchmark::State& state) {
  const QString picture = starterResourceDirectory() + QStringLiteral("/starter-coffee.jpg");
  const QSize pixels(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderTileThumbnail(picture, QStringLiteral("Back in five minutes"), pixels, 1.0).isNull());
  }
  state.SetLabel(QStringLiteral("%1 x %2 pixels").arg(pixels.width()).arg(pixels.height()).toStdString());
}
BENCHMARK(BM_TileThumbnail)->Args({140, 79})->Args({440, 248})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAMBERLO_LOG", "stderr");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
