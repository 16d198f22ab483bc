// libFuzzer target over the library document reader, alone and through a library's start-up.
//
// Every input either decodes or not; a decoded one encodes and decodes back to the same cards
// and sessions; and a library started on it either loads exactly those cards or sets the file
// aside untouched under its "library.unreadable-" name, never anything in between.
//
// For coverage-guided runs, build everything with -fsanitize=fuzzer-no-link (see CMakeLists.txt).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "app/library/card_library.h"
#include "app/library/library_document.h"

using namespace tamberlo::library;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void checkDocumentRoundTrip(const LibraryDocument& document) {
  const QByteArray encoded = encodeLibraryDocument(document.cards, document.sessions);
  const auto again = decodeLibraryDocument(encoded);
  require(again.has_value());
  require(again->cards == document.cards);
  require(again->sessions == document.sessions);
  require(!again->legacyDraft && !again->legacyLive);
  require(encodeLibraryDocument(again->cards, again->sessions) == encoded);
}

void checkLibraryStart(const QString& folder, const QByteArray& bytes, const std::optional<LibraryDocument>& document) {
  QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("library*")}, QDir::Files)) dir.remove(name);
  {
    QFile file(dir.filePath(QStringLiteral("library.json")));
    require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
  }
  CardLibrary library({});
  const bool loaded = QFile::exists(dir.filePath(QStringLiteral("library.json")));
  require(loaded == document.has_value());
  if (loaded) {
    require(library.cards() == document->cards);
    return;
  }
  require(library.cards().isEmpty() && library.sessions().isEmpty());
  const QStringList aside = dir.entryList({QStringLiteral("library.unreadable-*.json")}, QDir::Files);
  require(aside.size() == 1);
  QFile file(dir.filePath(aside[0]));
  require(file.open(QIODevice::ReadOnly) && file.readAll() == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir* folder = [] {
    auto* dir = new QTemporaryDir();
    qputenv("TAMBERLO_LIBRARY_DIR", dir->path().toUtf8());
    return dir;
  }();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto document = decodeLibraryDocument(bytes);
  if (document) checkDocumentRoundTrip(*document);
  checkLibraryStart(folder->path(), bytes, document);
  return 0;
}
