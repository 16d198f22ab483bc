/*
 * Turns library JSON into Card and Session values and back, and collects possible file names from
 * bytes that need not parse. Decoding lets Qt parse the bytes, then a Reader descends from the
 * root, passing each method the path of the value it checks; a failure is stored in one error
 * string and passed up as an empty result. Encoding runs the other way: a Writer walks cards and
 * sessions once and appends text to a single buffer, with a nesting depth and a first-member flag
 * deciding line breaks and commas. Both are made afresh for each call, so no state survives
 * between calls.
 */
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

  // Fills a local document and returns it only at the end, so any failure on the way drops
  // everything read so far. "cards" must be an array, though it may be empty; the other three
  // members may be absent.
  std::optional<LibraryDocument> document(const QJsonObject& root) {
    LibraryDocument doc;
    const QJsonValue cards = root.value(QLatin1String("cards"));
    if (!cards.isArray()) return fail(QStringLiteral("cards"), requiredWhat(cards, "an array"));
    const QJsonArray array = cards.toArray();
    doc.cards.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
      // The new variable hides the method of the same name even in its own initializer, hence
      // this->. The same holds for session and content below.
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
  // QJsonObject::value gives Undefined for a name that is not there, so testing both kinds makes a
  // missing member and an explicit null equal.
  static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

  // Words for a required member that failed its type check: null gives "is missing", while the
  // number 5 as an id gives "is not a string".
  static QString requiredWhat(const QJsonValue& value, const char* expected) {
    return isAbsent(value) ? QStringLiteral("is missing") : QStringLiteral("is not ") + QLatin1String(expected);
  }

  // Returns nullopt so that a method with any optional result can record the error and leave in
  // one statement. Each call overwrites error_, so callers must return at once for the first
  // failure to be the one reported.
  std::nullopt_t fail(const QString& path, const QString& what) {
    error_ = path + QLatin1Char(' ') + what;
    return std::nullopt;
  }

  std::optional<Card> card(const QJsonValue& value, const QString& path) {
    if (!value.isObject()) return fail(path, QStringLiteral("is not an object"));
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isString()) return fail(path + QStringLiteral(".id"), requiredWhat(id, "a string"));
    // Checked on the text before converting, because QUuid::fromString also takes other spellings,
    // such as one without braces or with them, and reports failure only as a null id.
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

  // The result means "no error", not "a value was found": an absent value returns true and leaves
  // *out empty. In the failing return, the comma runs fail() for its message and then yields
  // false.
  bool optionalContent(const QJsonValue& value, const QString& path, std::optional<render::CardContent>* out) {
    if (isAbsent(value)) return true;
    if (!value.isObject()) return fail(path, QStringLiteral("is not an object")), false;
    *out = content(value.toObject(), path);
    return out->has_value();
  }

  std::optional<render::CardContent> content(const QJsonObject& object, const QString& path) {
    render::CardContent content;
    const QJsonValue caption = object.value(QLatin1String("caption"));
    if (!caption.isString()) return fail(path + QStringLiteral(".caption"), requiredWhat(caption, "a string"));
    // A caption beyond the bound is cut, not set aside: the rest of the card is worth keeping.
    content.caption = render::boundedCaption(caption.toString());
    // The || stops at the first failure, so a bad imageFile is not overwritten in error_ by a bad
    // videoFile.
    if (!optionalText(object.value(QLatin1String("imageFile")), path + QStringLiteral(".imageFile"),
                      &content.imageFile) ||
        !optionalText(object.value(QLatin1String("videoFile")), path + QStringLiteral(".videoFile"),
                      &content.videoFile)) {
      return std::nullopt;
    }
    return content;
  }

  // An empty string counts as present and is stored as such; just missing and null leave *out
  // unset.
  bool optionalText(const QJsonValue& value, const QString& path, std::optional<QString>* out) {
    if (isAbsent(value)) return true;
    if (!value.isString()) return fail(path, QStringLiteral("is not a string")), false;
    *out = value.toString();
    return true;
  }

  QString error_;
};

// A hand-written writer rather than QJsonDocument::toJson: the byte layout of the file is part
// of its format (sorted members, no nulls, two-space indentation), and writing the text straight
// into one buffer is several times faster than building a QJsonObject tree and printing it.
// Code points in order, a lone surrogate standing for itself: comparing these orders names as
// their UTF-8 bytes do, and keeps distinct names distinct.
std::u32string codePoints(const QString& text) {
  std::u32string out;
  // The number of UTF-16 units is an upper bound, since a surrogate pair becomes one code point.
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    // Joining pairs is what changes the order: U+1F600 starts with the unit D83D, which sorts
    // before U+FF5E, yet its code point, like its UTF-8 bytes, sorts after it.
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
      out += QChar::surrogateToUcs4(u, text.at(++i).unicode());
    } else {
      out += u;
    }
  }
  return out;
}

// A member name as written: quoted, with its colon and space.
template <size_t N>
struct Name {
  const char* text;
  // sizeof counts the terminating zero, which must not be written: for id the literal has 6
  // characters, N is 7 and size is 6.
  static constexpr qsizetype size = N - 1;
};
// Relies on the joining of adjacent literals, so the argument must be a string literal. It is
// copied out unescaped and must need no JSON escapes.
#define TAMBERLO_MEMBER(name) (Name<sizeof("\"" name "\": ")>{"\"" name "\": "})

// Except for session names, nothing here sorts: members appear in the order of the calls, which
// are written in name order, such as "content" before "id". A new member has to be added at its
// sorted place.
class Writer {
 public:
  QByteArray take() { return std::move(out_); }

  void document(const QList<Card>& cards, const QMap<QString, Session>& sessions) {
    // About 200 bytes a card: one allocation for most documents.
    out_.reserve(256 + cards.size() * 224);
    beginObject();
    member(TAMBERLO_MEMBER("cards"));
    // An empty array is written whole, as the general branch would put a line break between the
    // brackets.
    if (cards.isEmpty()) {
      out_.append("[]", 2);
    } else {
      out_.append('[');
      // The array keeps its own depth and commas because beginObject and firstMember_ serve
      // objects only.
      ++depth_;
      for (qsizetype i = 0; i < cards.size(); ++i) {
        if (i > 0) out_.append(',');
        newline();
        card(cards.at(i));
      }
      --depth_;
      newline();
      out_.append(']');
    }
    member(TAMBERLO_MEMBER("sessions"));
    // QMap orders its keys by UTF-16 unit, which is not the order the file needs. Sorting
    // iterators avoids copying sessions, and they stay valid because the map is not changed here.
    // Keys are unique, so there are no ties to settle.
    std::vector<std::pair<std::u32string, QMap<QString, Session>::const_iterator>> sorted;
    sorted.reserve(sessions.size());
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) sorted.emplace_back(codePoints(it.key()), it);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    beginObject();
    for (const auto& [order, it] : sorted) {
      memberNamed(it.key());
      session(it.value());
    }
    endObject();
    endObject();
    out_.append('\n');
  }

 private:
  void card(const Card& card) {
    beginObject();
    member(TAMBERLO_MEMBER("content"));
    content(card.content);
    member(TAMBERLO_MEMBER("id"));
    uuid(card.id);
    endObject();
  }

  void session(const Session& session) {
    beginObject();
    member(TAMBERLO_MEMBER("draft"));
    content(session.draft);
    if (session.live) {
      member(TAMBERLO_MEMBER("live"));
      content(*session.live);
    }
    endObject();
  }

  void content(const render::CardContent& content) {
    beginObject();
    member(TAMBERLO_MEMBER("caption"));
    string(content.caption);
    if (content.imageFile) {
      member(TAMBERLO_MEMBER("imageFile"));
      string(*content.imageFile);
    }
    if (content.videoFile) {
      member(TAMBERLO_MEMBER("videoFile"));
      string(*content.videoFile);
    }
    endObject();
  }

  void beginObject() {
    out_.append('{');
    ++depth_;
    firstMember_ = true;
  }

  // One flag is enough for all levels: the object being closed is itself content of its parent, so
  // false is right for the parent again. An object without members closes on the same line, as {}.
  void endObject() {
    --depth_;
    if (!firstMember_) newline();
    out_.append('}');
    firstMember_ = false;
  }

  // The value that follows may be an object that starts a member list of its own.
  template <size_t N>
  void member(Name<N> name) {
    separate();
    out_.append(name.text, name.size);
  }

  void memberNamed(const QString& name) {
    separate();
    string(name);
    out_.append(": ", 2);
  }

  // The comma goes before the line break so that it ends the previous member's line. The flag is
  // cleared before the value is written, since a nested object sets it anew.
  void separate() {
    if (!firstMember_) out_.append(',');
    firstMember_ = false;
    newline();
  }

  void newline() {
    static constexpr char kLineBreak[] = "\n                                                                ";
    qsizetype width = depth_ * 2;
    // One append covers the line feed and the indentation: at depth 2 the width is 4, so 5 bytes
    // are copied. The 2 taken from sizeof stands for the line feed and the terminator.
    out_.append(kLineBreak, 1 + std::min<qsizetype>(width, sizeof kLineBreak - 2));
    // Adds the spaces that go beyond the literal; for smaller widths the subtraction leaves
    // nothing to do.
    for (width -= sizeof kLineBreak - 2; width > 0; --width) out_.append(' ');
  }

  // Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits.
  void uuid(const QUuid& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Exactly 32 digits, 4 hyphens and 2 quotes; there is no terminator, so the append below
    // passes the length.
    char text[38];
    char* p = text;
    *p++ = '"';
    // Writes the highest digit first and keeps leading zeros: 0x1A with 4 digits becomes 001A.
    const auto hex = [&](uint64_t value, int digits) {
      for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *p++ = kHex[(value >> shift) & 0xf];
    };
    hex(id.data1, 8);
    *p++ = '-';
    hex(id.data2, 4);
    *p++ = '-';
    hex(id.data3, 4);
    *p++ = '-';
    // The fourth group is the first two bytes of data4; the other six are joined below, first byte
    // highest, into the 48 bits of the last group.
    hex((uint64_t(id.data4[0]) << 8) | id.data4[1], 4);
    *p++ = '-';
    uint64_t node = 0;
    for (int i = 2; i < 8; ++i) node = (node << 8) | id.data4[i];
    hex(node, 12);
    *p++ = '"';
    out_.append(text, p - text);
  }

  // JSON string: quotes, backslashes and control characters escaped, everything else as UTF-8.
  // A lone surrogate (which a document may carry as "\ud800") cannot be UTF-8; it is written
  // escaped, so that a name read from a document is written back exactly as it was.
  // Written in place: room for the worst case (every unit a six-byte escape) is made first, and
  // what is left over is cut off after.
  void string(const QString& text) {
    const qsizetype n = text.size();
    // Kept as an offset because the resize may move the buffer; p is taken only afterwards.
    // Nothing else may touch out_ until the final resize, which measures the length from p.
    const qsizetype start = out_.size();
    out_.resize(start + 2 + 6 * n);
    char* p = out_.data() + start;
    const char16_t* u = reinterpret_cast<const char16_t*>(text.utf16());
    *p++ = '"';
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t c = u[i];
      if (c >= 0x20 && c < 0x80) {
        // The backslash is only a prefix; the character itself follows in either case.
        if (c == u'"' || c == u'\\') *p++ = '\\';
        *p++ = static_cast<char>(c);
      } else if (c < 0x20) {
        p = control(p, c);
      } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (!QChar::isSurrogate(c)) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
        // Steps over the low half as well, so the pair gives one four-byte sequence: D83D DE00 is
        // U+1F600 and becomes F0 9F 98 80.
        const char32_t point = QChar::surrogateToUcs4(c, u[++i]);
        *p++ = static_cast<char>(0xF0 | (point >> 18));
        *p++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (point & 0x3F));
      } else {
        p = escape(p, c);
      }
    }
    *p++ = '"';
    out_.resize(p - out_.constData());
  }

  static char* control(char* p, char16_t c) {
    const char* named = nullptr;
    switch (c) {
      case u'\n': named = "\\n"; break;
      case u'\r': named = "\\r"; break;
      case u'\t': named = "\\t"; break;
      case u'\b': named = "\\b"; break;
      case u'\f': named = "\\f"; break;
      default: return escape(p, c);
    }
    *p++ = named[0];
    *p++ = named[1];
    return p;
  }

  // Writes exactly six bytes at p, which the caller must have made room for. The digits are lower
  // case here, unlike those of ids.
  static char* escape(char* p, char16_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *p++ = '\\';
    *p++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHex[(c >> shift) & 0xf];
    return p;
  }

  QByteArray out_;
  // Number of objects and arrays now open; each indents by two spaces.
  qsizetype depth_ = 0;
  // True from an opening brace until that object's first member.
  bool firstMember_ = true;
};

#undef TAMBERLO_MEMBER

}  // namespace

// The hyphen positions follow from groups of 8, 4, 4 and 4 digits: 8, then 13, 18 and 23.
// Comparing against ASCII ranges keeps out digits of other scripts, and the length test rejects
// the form in braces.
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

// Fails in three stages: the syntax, the kind of the top-level value, then the Reader's checks.
// *error is written only on failure, so on success it keeps what the caller had in it.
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
  // Each quote ends one run and starts the next, whether it opens or closes a string: {"a":"x.png
  // yields {, a, : and x.png, the last cut off by the end of the bytes. Without a further quote,
  // end is the size and start moves past it, which ends the loop; empty input adds nothing.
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

// Needs a new Writer each time, as document() expects an empty buffer, depth zero, and take()
// moves the buffer out.
QByteArray encodeLibraryDocument(const QList<Card>& cards, const QMap<QString, Session>& sessions) {
  Writer writer;
  writer.document(cards, sessions);
  return writer.take();
}

}  // namespace tamberlo::library
