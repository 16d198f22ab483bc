#include "app/library/library_document.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tamberlo::library {

namespace {

// Walks the parsed JSON and stops at the first thing that makes the document unreadable,
// remembering where it was ("cards[2].content.caption") so the log line points at it.
class Reader {
 public:
  const QString& error() const { return error_; }

  std::optional<LibraryDocument> document(const QJsonObject& root) {
    LibraryDocument doc;
    const QJsonValue cards = root.value(QLatin1String("cards"));
    if (!cards.isArray()) return fail(QStringLiteral("cards"), requiredWhat(cards, "an array"));
    const QJsonArray array = cards.toArray();
    doc.cards.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
      auto card = this->card(array.at(i), QStringLiteral("cards[%1]").arg(i));
      if (!card) return std::nullopt;
      doc.cards.append(std::move(*card));
    }

    const QJsonValue sessions = root.value(QLatin1String("sessions"));
    if (!isAbsent(sessions)) {
      if (!sessions.isObject()) return fail(QStringLiteral("sessions"), QStringLiteral("is not an object"));
      const QJsonObject object = sessions.toObject();
      for (auto it = object.begin(); it != object.end(); ++it) {
        auto session = this->session(it.value(), QStringLiteral("sessions.") + it.key());
        if (!session) return std::nullopt;
        doc.sessions.insert(it.key(), std::move(*session));
      }
    }

    if (!optionalContent(root.value(QLatin1String("draft")), QStringLiteral("draft"), &doc.legacyDraft)) {
      return std::nullopt;
    }
    if (!optionalContent(root.value(QLatin1String("live")), QStringLiteral("live"), &doc.legacyLive)) {
      return std::nullopt;
    }
    return doc;
  }

 private:
  static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

  static QString requiredWhat(const QJsonValue& value, const char* expected) {
    return isAbsent(value) ? QStringLiteral("is missing") : QStringLiteral("is not ") + QLatin1String(expected);
  }

  std::nullopt_t fail(const QString& path, const QString& what) {
    error_ = path + QLatin1Char(' ') + what;
    return std::nullopt;
  }

  std::optional<Card> card(const QJsonValue& value, const QString& path) {
    if (!value.isObject()) return fail(path, QStringLiteral("is not an object"));
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isString()) return fail(path + QStringLiteral(".id"), requiredWhat(id, "a string"));
    if (!isUuidText(id.toString())) return fail(path + QStringLiteral(".id"), QStringLiteral("is not a UUID"));
    const QJsonValue contentValue = object.value(QLatin1String("content"));
    if (!contentValue.isObject()) {
      return fail(path + QStringLiteral(".content"), requiredWhat(contentValue, "an object"));
    }
    auto content = this->content(contentValue.toObject(), path + QStringLiteral(".content"));
    if (!content) return std::nullopt;
    return Card{QUuid::fromString(id.toString()), std::move(*content)};
  }

  std::optional<Session> session(const QJsonValue& value, const QString& path) {
    if (!value.isObject()) return fail(path, QStringLiteral("is not an object"));
    const QJsonObject object = value.toObject();
    const QJsonValue draft = object.value(QLatin1String("draft"));
    if (!draft.isObject()) return fail(path + QStringLiteral(".draft"), requiredWhat(draft, "an object"));
    auto draftContent = content(draft.toObject(), path + QStringLiteral(".draft"));
    if (!draftContent) return std::nullopt;
    Session session{std::move(*draftContent), std::nullopt};
    if (!optionalContent(object.value(QLatin1String("live")), path + QStringLiteral(".live"), &session.live)) {
      return std::nullopt;
    }
    return session;
  }

  bool optionalContent(const QJsonValue& value, const QString& path, std::optional<CardContent>* out) {
    if (isAbsent(value)) return true;
    if (!value.isObject()) return fail(path, QStringLiteral("is not an object")), false;
    *out = content(value.toObject(), path);
    return out->has_value();
  }

  std::optional<CardContent> content(const QJsonObject& object, const QString& path) {
    CardContent content;
    const QJsonValue caption = object.value(QLatin1String("caption"));
    if (!caption.isString()) return fail(path + QStringLiteral(".caption"), requiredWhat(caption, "a string"));
    content.caption = caption.toString();
    if (!optionalText(object.value(QLatin1String("imageFile")), path + QStringLiteral(".imageFile"),
                      &content.imageFile) ||
        !optionalText(object.value(QLatin1String("videoFile")), path + QStringLiteral(".videoFile"),
                      &content.videoFile)) {
      return std::nullopt;
    }
    return content;
  }

  bool optionalText(const QJsonValue& value, const QString& path, std::optional<QString>* out) {
    if (isAbsent(value)) return true;
    if (!value.isString()) return fail(path, QStringLiteral("is not a string")), false;
    *out = value.toString();
    return true;
  }

  QString error_;
};

// A hand-written writer rather than QJsonDocument::toJson: the byte layout of the file is part
// of its format (sorted members, no nulls), and this keeps it independent of Qt's choices.
// Code points in order, a lone surrogate standing for itself: comparing these orders names as
// their UTF-8 bytes do, and keeps distinct names distinct.
std::u32string codePoints(const QString& text) {
  std::u32string out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
      out += QChar::surrogateToUcs4(u, text.at(++i).unicode());
    } else {
      out += u;
    }
  }
  return out;
}

class Writer {
 public:
  QByteArray take() { return std::move(out_); }

  void document(const QList<Card>& cards, const QMap<QString, Session>& sessions) {
    out_.reserve(64 + cards.size() * 200);
    beginObject();
    member(QStringLiteral("cards"));
    if (cards.isEmpty()) {
      out_ += "[]";
    } else {
      out_ += '[';
      ++depth_;
      for (qsizetype i = 0; i < cards.size(); ++i) {
        if (i > 0) out_ += ',';
        newline();
        card(cards.at(i));
      }
      --depth_;
      newline();
      out_ += ']';
    }
    member(QStringLiteral("sessions"));
    std::vector<std::pair<std::u32string, QMap<QString, Session>::const_iterator>> sorted;
    sorted.reserve(sessions.size());
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) sorted.emplace_back(codePoints(it.key()), it);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    beginObject();
    for (const auto& [order, it] : sorted) {
      member(it.key());
      session(it.value());
    }
    endObject();
    endObject();
    out_ += '\n';
  }

 private:
  void card(const Card& card) {
    beginObject();
    member(QStringLiteral("content"));
    content(card.content);
    member(QStringLiteral("id"));
    string(card.id.toString(QUuid::WithoutBraces).toUpper());
    endObject();
  }

  void session(const Session& session) {
    beginObject();
    member(QStringLiteral("draft"));
    content(session.draft);
    if (session.live) {
      member(QStringLiteral("live"));
      content(*session.live);
    }
    endObject();
  }

  void content(const CardContent& content) {
    beginObject();
    member(QStringLiteral("caption"));
    string(content.caption);
    if (content.imageFile) {
      member(QStringLiteral("imageFile"));
      string(*content.imageFile);
    }
    if (content.videoFile) {
      member(QStringLiteral("videoFile"));
      string(*content.videoFile);
    }
    endObject();
  }

  void beginObject() {
    out_ += '{';
    ++depth_;
    firstMember_ = true;
  }

  void endObject() {
    --depth_;
    if (!firstMember_) newline();
    out_ += '}';
    firstMember_ = false;
  }

  void member(const QString& name) {
    if (!firstMember_) out_ += ',';
    firstMember_ = false;
    newline();
    string(name);
    out_ += ": ";
    // The value may be an object that starts a member list of its own.
  }

  void newline() {
    out_ += '\n';
    out_.append(depth_ * 2, ' ');
  }

  // JSON string: quotes, backslashes and control characters escaped, everything else as UTF-8.
  // A lone surrogate (which a document may carry as "\ud800") cannot be UTF-8; it is written
  // escaped, so that a name read from a document is written back exactly as it was.
  void string(const QString& text) {
    out_ += '"';
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t u = text.at(i).unicode();
      if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
        out_ += QStringView(text).mid(i, 2).toUtf8();
        ++i;
      } else if (QChar::isSurrogate(u)) {
        escape(u);
      } else if (u == u'"') {
        out_ += "\\\"";
      } else if (u == u'\\') {
        out_ += "\\\\";
      } else if (u == u'\n') {
        out_ += "\\n";
      } else if (u == u'\r') {
        out_ += "\\r";
      } else if (u == u'\t') {
        out_ += "\\t";
      } else if (u == u'\b') {
        out_ += "\\b";
      } else if (u == u'\f') {
        out_ += "\\f";
      } else if (u < 0x20) {
        escape(u);
      } else if (u < 0x80) {
        out_ += static_cast<char>(u);
      } else {
        out_ += QStringView(text).mid(i, 1).toUtf8();
      }
    }
    out_ += '"';
  }

  void escape(char16_t u) {
    static const char hex[] = "0123456789abcdef";
    out_ += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out_ += hex[(u >> shift) & 0xf];
  }

  QByteArray out_;
  int depth_ = 0;
  bool firstMember_ = true;
};

}  // namespace

bool isUuidText(const QString& text) {
  if (text.size() != 36) return false;
  for (qsizetype i = 0; i < 36; ++i) {
    const QChar c = text.at(i);
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != QLatin1Char('-')) return false;
    } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                 (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
      return false;
    }
  }
  return true;
}

std::optional<LibraryDocument> decodeLibraryDocument(const QByteArray& bytes, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    if (error) *error = QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
    return std::nullopt;
  }
  if (!json.isObject()) {
    if (error) *error = QStringLiteral("the document is not a JSON object");
    return std::nullopt;
  }
  Reader reader;
  auto document = reader.document(json.object());
  if (!document && error) *error = reader.error();
  return document;
}

QSet<QString> mentionedFileNames(const QByteArray& bytes) {
  constexpr qsizetype kLongestName = 255;  // NAME_MAX, in bytes
  QSet<QString> names;
  qsizetype start = 0;
  while (start <= bytes.size()) {
    qsizetype end = bytes.indexOf('"', start);
    if (end < 0) end = bytes.size();
    const qsizetype length = end - start;
    if (length > 0 && length <= kLongestName) {
      const QByteArray run = bytes.mid(start, length);
      names.insert(QString::fromUtf8(run));
      if (run.contains('\\')) {
        const QJsonDocument unescaped = QJsonDocument::fromJson("[\"" + run + "\"]");
        if (unescaped.isArray()) names.insert(unescaped.array().at(0).toString());
      }
    }
    start = end + 1;
  }
  return names;
}

QByteArray encodeLibraryDocument(const QList<Card>& cards, const QMap<QString, Session>& sessions) {
  Writer writer;
  writer.document(cards, sessions);
  return writer.take();
}

}  // namespace tamberlo::library
