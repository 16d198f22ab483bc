// The library document "library.json": decoding with strict types, encoding byte for byte.
//
// Reading accepts any whitespace, ignores members it does not know at every level, reads a
// null like a missing member, and takes ids in either case. A required member that is missing
// or null, any member of the wrong JSON type, or an id that is not 8-4-4-4-12 hexadecimal
// digits makes the whole document unreadable: the caller gets no partial result.
//
// Writing produces pretty-printed UTF-8 with two-space indentation, the members of every object
// sorted by name (byte order of their UTF-8 text), ids in upper case, absent optionals omitted
// and a final line break. The legacy top-level "draft" and "live" are never written.
//
// Pure functions of their arguments; safe on any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

#include "app/library/card.h"
#include "app/library/session.h"

namespace tamberlo::library {

struct LibraryDocument {
  QList<Card> cards;
  QMap<QString, Session> sessions;
  // Only ever read: the Up Next and On Air of documents written before sessions existed.
  std::optional<render::CardContent> legacyDraft;
  std::optional<render::CardContent> legacyLive;
};

// Absent when the bytes are not a readable document; `error` then says why, for the log.
std::optional<LibraryDocument> decodeLibraryDocument(const QByteArray& bytes, QString* error = nullptr);

QByteArray encodeLibraryDocument(const QList<Card>& cards, const QMap<QString, Session>& sessions);

// Every text in `bytes` that a document could use as a media file name, read as leniently as can
// be: the bytes need not be JSON at all. A damaged document (the kind that gets set aside) may not
// parse, or may parse into the wrong shape, and one stray quote turns the texts between quotes
// inside out, so every run between two quote characters of a file name's length (1 to 255 bytes)
// is taken, as it stands and with its JSON escapes resolved. Names that are no media file cost
// nothing; a missed name would cost a picture.
QSet<QString> mentionedFileNames(const QByteArray& bytes);

// True for the 36-character hyphenated hexadecimal form, digits in either case; nothing else.
bool isUuidText(const QString& text);

}  // namespace tamberlo::library
