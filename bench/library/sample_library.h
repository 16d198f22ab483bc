// Library folders of any size for the saved-cards benchmark and demo: the starter pictures copied
// into "Images" and a "library.json" of `count` cards over them, each with its own caption.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QUuid>

#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "app/library/starter.h"

namespace tamberlo::bench {

struct SampleLibraryOptions {
  // Every n-th card is a loop (its poster is a starter picture); 0: none.
  int loopEvery = 0;
  // Every n-th card has no picture, only its caption; 0: none.
  int captionOnlyEvery = 0;
};

// Writes the folder `directory` (made if missing). Up Next is the third card and On Air the
// first, so both frames show. False when the starter pictures cannot be found or copied.
inline bool writeSampleLibrary(const QString& directory, int count, SampleLibraryOptions options = {}) {
  using namespace tamberlo::library;
  const QString images = directory + QStringLiteral("/Images");
  if (!QDir().mkpath(images) || !QDir().mkpath(directory + QStringLiteral("/Loops"))) return false;
  const QString resources = starterResourceDirectory();
  QStringList pictures;
  for (const QString& name : QDir(resources).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
    const QString stored = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    if (!QFile::copy(resources + QLatin1Char('/') + name, images + QLatin1Char('/') + stored)) return false;
    pictures.append(stored);
  }
  if (pictures.isEmpty()) return false;

  static const char* const captions[] = {"Back in five minutes",
                                         "Coffee break",
                                         "Running late, start without me",
                                         "Fixing my camera",
                                         "Quick recap",
                                         "Be right back",
                                         ""};
  QList<Card> cards;
  cards.reserve(count);
  for (int i = 0; i < count; ++i) {
    render::CardContent content;
    const QString caption = QString::fromLatin1(captions[i % std::size(captions)]);
    content.caption = caption.isEmpty() ? QString() : QStringLiteral("%1 (%2)").arg(caption).arg(i + 1);
    if (options.captionOnlyEvery == 0 || i % options.captionOnlyEvery != options.captionOnlyEvery - 1)
      content.imageFile = pictures[i % pictures.size()];
    if (options.loopEvery > 0 && i % options.loopEvery == options.loopEvery - 1) {
      content.imageFile = pictures[i % pictures.size()];
      content.caption.clear();
      content.videoFile = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mov");
    }
    cards.append(Card{QUuid::createUuid(), content});
  }
  QMap<QString, Session> sessions;
  if (count >= 3) sessions.insert(videoSessionKey, Session{cards[2].content, cards[0].content});
  QFile file(directory + QStringLiteral("/library.json"));
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = encodeLibraryDocument(cards, sessions);
  return file.write(bytes) == bytes.size();
}

}  // namespace tamberlo::bench
