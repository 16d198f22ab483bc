/*
 * Checks the JSON text of a card library in both directions. Encoding is compared with exact
 * expected bytes, and encoded text is decoded again and compared with the values it came from, so
 * the two functions have to agree with each other as well as with the layout. Decoding is also fed
 * hand-written documents, where a rejected one must give no value and a non-empty error. Further
 * tests pin the rules this rests on: the caption bound, the accepted UUID spelling, and the
 * equality and hashes of the value types.
 */
#include "app/library/library_document.h"

#include <gtest/gtest.h>

#include <functional>

namespace tamberlo::library {
namespace {

// One id is spelled in lower case and the other in upper case. QUuid keeps the value and not the
// spelling, so both are expected in upper case when written, and either spelling compares equal
// after reading.
const QUuid kFirst = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
const QUuid kSecond = QUuid::fromString(QStringLiteral("F0E1D2C3-B4A5-4968-8776-655443322110"));

// Cards keep their list order, while the members of an object come out sorted by name, so content
// stands before id. An absent optional leaves out its member, which is why the first card has no
// videoFile line. An empty caption is not absent and is still written.
TEST(LibraryDocument, WritesSortedPrettyTextWithoutNulls) {
  // The first caption gathers the characters that need care: quote, newline and backslash take
  // their short escapes, U+0001 has none and gets the numeric form, and U+00E9 goes out unescaped
  // as the two UTF-8 bytes C3 A9. The second caption is a null QString, which Qt compares equal to
  // the empty one read back.
  const QList<Card> cards = {
      {kFirst, {QStringLiteral("a.png"), QStringLiteral("Hello \"you\"\n\\ \u00e9\u0001"), std::nullopt}},
      {kSecond, {QStringLiteral("p.png"), QString(), QStringLiteral("v.mov")}},
  };
  QMap<QString, Session> sessions;
  sessions.insert(QStringLiteral("video"), {{std::nullopt, QStringLiteral("x"), std::nullopt},
                                            render::CardContent{QStringLiteral("i.jpg"), QStringLiteral("y"), std::nullopt}});
  sessions.insert(QStringLiteral("alpha"), {{std::nullopt, QString(), std::nullopt}, std::nullopt});

  const QByteArray expected =
      "{\n"
      "  \"cards\": [\n"
      "    {\n"
      "      \"content\": {\n"
      "        \"caption\": \"Hello \\\"you\\\"\\n\\\\ \xc3\xa9\\u0001\",\n"
      "        \"imageFile\": \"a.png\"\n"
      "      },\n"
      "      \"id\": \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\"\n"
      "    },\n"
      "    {\n"
      "      \"content\": {\n"
      "        \"caption\": \"\",\n"
      "        \"imageFile\": \"p.png\",\n"
      "        \"videoFile\": \"v.mov\"\n"
      "      },\n"
      "      \"id\": \"F0E1D2C3-B4A5-4968-8776-655443322110\"\n"
      "    }\n"
      "  ],\n"
      "  \"sessions\": {\n"
      "    \"alpha\": {\n"
      "      \"draft\": {\n"
      "        \"caption\": \"\"\n"
      "      }\n"
      "    },\n"
      "    \"video\": {\n"
      "      \"draft\": {\n"
      "        \"caption\": \"x\"\n"
      "      },\n"
      "      \"live\": {\n"
      "        \"caption\": \"y\",\n"
      "        \"imageFile\": \"i.jpg\"\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}\n";
  // Compared as std::string so that GoogleTest prints a mismatch as readable text with a line
  // diff.
  EXPECT_EQ(encodeLibraryDocument(cards, sessions).toStdString(), expected.toStdString());

  const auto back = decodeLibraryDocument(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cards, cards);
  EXPECT_EQ(back->sessions, sessions);
}

TEST(LibraryDocument, EmptyLibraryWritesEmptyArrayAndObject) {
  EXPECT_EQ(encodeLibraryDocument({}, {}), QByteArray("{\n  \"cards\": [],\n  \"sessions\": {}\n}\n"));
}

TEST(LibraryDocument, SessionKeysAreWrittenInByteOrder) {
  QMap<QString, Session> sessions;
  for (const char* key : {"video", "Video", "\xc3\xa9t\xc3\xa9", "a", ""}) sessions.insert(QString::fromUtf8(key), {});
  const QByteArray text = encodeLibraryDocument({}, sessions);
  std::vector<qsizetype> positions;
  // The expected order follows the first byte: V is 0x56, a is 0x61, v is 0x76 and the accented
  // key starts with 0xC3, with the empty key before them all. The empty key is searched with its
  // colon and brace, because a bare pair of quotes would also match an empty caption.
  for (const char* key : {"\"\": {", "\"Video\"", "\"a\"", "\"video\"", "\"\xc3\xa9t\xc3\xa9\""}) {
    positions.push_back(text.indexOf(key));
    // indexOf gives -1 for a missing key. Without this check, losing the first key would put -1 in
    // front and the list would still count as sorted.
    EXPECT_GE(positions.back(), 0) << key;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text.toStdString();
}

TEST(LibraryDocument, TextThatIsNotUtf8IsWrittenBackExactly) {
  // "\ud800" is valid JSON but has no UTF-8 form; a name read from a document must survive a save.
  const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b.mov");
  // A proper surrogate pair is the counterpart: it stands for one character, so it is written as
  // four UTF-8 bytes and not as an escape.
  const QString pair = QStringLiteral("\U0001F43B bear");
  const QList<Card> cards = {{kFirst, {lone, pair, lone}}};
  QMap<QString, Session> sessions;
  // The lone surrogate is also a session key here, since member names need the same escaping as
  // values.
  sessions.insert(lone, {{std::nullopt, lone, std::nullopt}, std::nullopt});
  const QByteArray text = encodeLibraryDocument(cards, sessions);
  EXPECT_TRUE(text.contains("\"a\\ud800b.mov\"")) << text.toStdString();
  EXPECT_TRUE(text.contains("\xf0\x9f\x90\xbb bear"));
  const auto back = decodeLibraryDocument(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cards, cards);
  EXPECT_EQ(back->sessions, sessions);
}

// A null check means that only readability is compared. Otherwise it looks into the decoded
// document, and runs only when there is one.
struct ReadCase {
  const char* name;
  const char* document;
  bool readable;
  std::function<void(const LibraryDocument&)> check;
};

TEST(LibraryDocument, ReadsOrRejectsDocuments) {
  // The rejected rows set out what is required: a cards array, in it objects with a UUID string
  // and a caption string, and a draft in a session. Sessions and the top-level live may be absent,
  // but with a wrong type they reject the whole document.
  const ReadCase cases[] = {
      {"empty object lacks cards", "{}", false, nullptr},
      {"not JSON", "{\"cards\": [", false, nullptr},
      {"top level is an array", "[]", false, nullptr},
      {"cards is null", "{\"cards\": null}", false, nullptr},
      {"cards only", "{\"cards\": []}", true,
       [](const LibraryDocument& d) {
         EXPECT_TRUE(d.cards.isEmpty());
         EXPECT_TRUE(d.sessions.isEmpty());
       }},
      {"whitespace means nothing", " \n\t{\"cards\"\n:\n[ ]  ,\"sessions\":{}}\n\n", true, nullptr},
      {"legacy draft and live", R"({"cards": [], "draft": {"caption": "d"}, "live": {"caption": "l"}})", true,
       [](const LibraryDocument& d) {
         // A failed ASSERT returns from this lambda only. That keeps the next line from reading an
         // empty optional, and the remaining rows still run.
         ASSERT_TRUE(d.legacyDraft);
         EXPECT_EQ(d.legacyDraft->caption, QStringLiteral("d"));
         ASSERT_TRUE(d.legacyLive);
         EXPECT_EQ(d.legacyLive->caption, QStringLiteral("l"));
       }},
      {"null image file reads as absent",
       R"({"cards": [{"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "content": {"caption": "c", "imageFile": null, "videoFile": null}}]})",
       true,
       [](const LibraryDocument& d) {
         ASSERT_EQ(d.cards.size(), 1);
         EXPECT_EQ(d.cards[0].id, kFirst);
         // A null file member has to equal an absent one. Reading it as an empty string would fail
         // here, because CardContent tells the two apart.
         EXPECT_EQ(d.cards[0].content, (render::CardContent{std::nullopt, QStringLiteral("c"), std::nullopt}));
       }},
      {"unknown members at every level",
       R"({"v": 2, "cards": [{"tags": ["a"], "id": "F0E1D2C3-B4A5-4968-8776-655443322110",
           "content": {"caption": "c", "zoom": 1.5}}],
           "sessions": {"video": {"draft": {"caption": "d", "x": null}, "live": null, "extra": {}}}})",
       true,
       [](const LibraryDocument& d) {
         ASSERT_EQ(d.cards.size(), 1);
         EXPECT_EQ(d.cards[0].id, kSecond);
         ASSERT_TRUE(d.sessions.contains(QStringLiteral("video")));
         EXPECT_FALSE(d.sessions[QStringLiteral("video")].live);
       }},
      {"duplicate ids are accepted",
       R"({"cards": [{"id": "F0E1D2C3-B4A5-4968-8776-655443322110", "content": {"caption": "1"}},
                     {"id": "f0e1d2c3-b4a5-4968-8776-655443322110", "content": {"caption": "2"}}]})",
       true, [](const LibraryDocument& d) { EXPECT_EQ(d.cards.size(), 2); }},
      {"wrong type in an optional member",
       R"({"cards": [{"id": "F0E1D2C3-B4A5-4968-8776-655443322110", "content": {"caption": "c", "imageFile": 5}}]})",
       false, nullptr},
      {"wrong type of sessions", R"({"cards": [], "sessions": []})", false, nullptr},
      {"wrong type of legacy live", R"({"cards": [], "live": "x"})", false, nullptr},
      {"session without draft", R"({"cards": [], "sessions": {"video": {"live": {"caption": ""}}}})", false, nullptr},
      {"caption missing", R"({"cards": [{"id": "F0E1D2C3-B4A5-4968-8776-655443322110", "content": {}}]})", false,
       nullptr},
      {"caption null", R"({"cards": [{"id": "F0E1D2C3-B4A5-4968-8776-655443322110", "content": {"caption": null}}]})",
       false, nullptr},
      {"id missing", R"({"cards": [{"content": {"caption": ""}}]})", false, nullptr},
      {"id is a number", R"({"cards": [{"id": 7, "content": {"caption": ""}}]})", false, nullptr},
      {"invalid UUID", R"({"cards": [{"id": "not-a-uuid", "content": {"caption": ""}}]})", false, nullptr},
      {"UUID in braces", R"({"cards": [{"id": "{F0E1D2C3-B4A5-4968-8776-655443322110}", "content": {"caption": ""}}]})",
       false, nullptr},
      {"card is not an object", R"({"cards": ["F0E1D2C3-B4A5-4968-8776-655443322110"]})", false, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const auto document = decodeLibraryDocument(QByteArray(c.document), &error);
    EXPECT_EQ(document.has_value(), c.readable) << error.toStdString();
    if (!c.readable) {
      EXPECT_FALSE(error.isEmpty());
    }
    if (document && c.check) c.check(*document);
  }
}

// A caption longer than the bound is cut to it with an ellipsis when read, in cards and sessions
// alike; the document is still readable (nothing set aside), and shorter captions stay as they are.
TEST(LibraryDocument, CaptionsBeyondTheBoundAreCutWhenRead) {
  const QString longest(render::kCaptionLimit, QChar('a'));
  const QString tooLong = QString(render::kCaptionLimit + 100, QChar('b'));
  // The two-argument arg() fills both markers in one pass, repeated ones included, so each caption
  // lands in one card and in one half of the session.
  const QByteArray document = QStringLiteral(
      R"({"cards": [{"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "content": {"caption": "%1"}},
                    {"id": "1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "content": {"caption": "%2"}}],
          "sessions": {"video": {"draft": {"caption": "%2"}, "live": {"caption": "%1"}}}})")
                                  .arg(longest, tooLong)
                                  .toUtf8();
  QString error;
  const auto read = decodeLibraryDocument(document, &error);
  ASSERT_TRUE(read) << error.toStdString();
  ASSERT_EQ(read->cards.size(), 2);
  // The ellipsis counts towards the bound: kCaptionLimit - 1 characters are kept and U+2026 takes
  // the last place, so the result is exactly kCaptionLimit long.
  const QString cut = QString(render::kCaptionLimit - 1, QChar('b')) + QChar(0x2026);
  EXPECT_EQ(read->cards[0].content.caption, longest);
  EXPECT_EQ(read->cards[1].content.caption, cut);
  ASSERT_TRUE(read->sessions.contains("video"));
  EXPECT_EQ(read->sessions["video"].draft.caption, cut);
  ASSERT_TRUE(read->sessions["video"].live);
  EXPECT_EQ(read->sessions["video"].live->caption, longest);
  // A surrogate pair at the cut is kept whole or dropped whole, never split.
  const QString emoji = QString(render::kCaptionLimit - 2, QChar('c')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "dd";
  // The emoji fills units kCaptionLimit - 2 and kCaptionLimit - 1. Keeping kCaptionLimit - 1 units
  // before the ellipsis, as above, would end on its high half, so the cut has to move.
  const QString bounded = render::boundedCaption(emoji);
  EXPECT_LE(bounded.size(), render::kCaptionLimit);
  EXPECT_FALSE(bounded.at(bounded.size() - 2).isHighSurrogate());
}

TEST(LibraryDocument, UuidTextIsStrict) {
  // Both letter cases and the all-zero id are valid text. The refused rows lack hyphens, have one
  // digit too few or too many, hold a letter outside the hex digits, use an underscore for the
  // last hyphen, or are empty.
  const std::pair<const char*, bool> cases[] = {
      {"F0E1D2C3-B4A5-4968-8776-655443322110", true},
      {"f0e1d2c3-b4a5-4968-8776-655443322110", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"F0E1D2C3B4A54968877665544332211000000", false},
      {"F0E1D2C3-B4A5-4968-8776-65544332211", false},
      {"F0E1D2C3-B4A5-4968-8776-6554433221100", false},
      {"G0E1D2C3-B4A5-4968-8776-655443322110", false},
      {"F0E1D2C3-B4A5-4968-8776_655443322110", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(isUuidText(QString::fromLatin1(text)), valid);
  }
}

TEST(CardValues, EqualityAndHashCoverEveryField) {
  const render::CardContent base{QStringLiteral("a.png"), QStringLiteral("c"), std::nullopt};
  // Each variant differs from base in a single field, so a field forgotten in the comparison or
  // the hash shows up. An empty file name is tried against both a real name and nullopt.
  const render::CardContent variants[] = {
      {std::nullopt, QStringLiteral("c"), std::nullopt},
      {QStringLiteral(""), QStringLiteral("c"), std::nullopt},
      {QStringLiteral("b.png"), QStringLiteral("c"), std::nullopt},
      {QStringLiteral("a.png"), QStringLiteral("d"), std::nullopt},
      {QStringLiteral("a.png"), QStringLiteral("c"), QStringLiteral("")},
  };
  EXPECT_EQ(base, (render::CardContent{QStringLiteral("a.png"), QStringLiteral("c"), std::nullopt}));
  EXPECT_EQ(qHash(base), qHash(render::CardContent{QStringLiteral("a.png"), QStringLiteral("c"), std::nullopt}));
  for (const render::CardContent& other : variants) {
    EXPECT_NE(base, other);
    EXPECT_NE(qHash(base), qHash(other));
  }
  EXPECT_NE((Card{kFirst, base}), (Card{kSecond, base}));
  // Draft and live hold the same content, so only the presence of live sets the two sessions
  // apart.
  EXPECT_NE((Session{base, std::nullopt}), (Session{base, base}));
  EXPECT_NE(std::hash<Session>()(Session{base, std::nullopt}), std::hash<Session>()(Session{base, base}));
}

}  // namespace
}  // namespace tamberlo::library
