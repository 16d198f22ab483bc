/*
 * Drives CardLibrary against a real folder and checks two sides of it: what the object answers in
 * memory, and what library.json, Images, Loops and the log hold afterwards. Reading the document,
 * setting it aside and pruning happen while the library is being constructed, so a test first
 * writes and backdates its files and then calls open(). Card edits are on disk when they return,
 * while session changes stay pending until flush(), a card change or the background writer stores
 * them. What was saved is decoded separately with decodeLibraryDocument and compared with the live
 * object. Tests that loop over cases empty the shared folder between them, so that one case does
 * not feed the next.
 */
#include "app/library/card_library.h"

#include <QBuffer>
#include <QDateTime>
#include <QDirIterator>
#include <QImage>
#include <QMetaProperty>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "app/library/library_document.h"
#include "app/library/library_writer.h"
#include "tests/library/library_test_support.h"

namespace tamberlo::library {
namespace {

using testing::LibraryFolderTest;

// Upper case without braces is the form the library writes. One test loads this id in lower case
// and expects to find exactly this text in the saved document.
const QString kIdText = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// The image argument becomes a present imageFile even when it is an empty string. For a card with
// no picture use text(), because the two contents compare as different.
render::CardContent still(const char* image, const char* caption = "") {
  return {QString::fromUtf8(image), QString::fromUtf8(caption), std::nullopt};
}
// Takes a plain char pointer, so callers can also pass a QByteArray such as QByteArray::number(7),
// which converts to one and lives until the full expression ends.
render::CardContent text(const char* caption) { return {std::nullopt, QString::fromUtf8(caption), std::nullopt}; }

// A fresh name of the form the library and the recorder give media.
QString mediaName(const char* extension) {
  // The upper case matters: pruning recognises 36 upper-case UUID characters, a dot and a known
  // lower-case extension. The same UUID in lower case counts as somebody else's file and would
  // make a pruning test pass for the wrong reason.
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + QLatin1String(extension);
}

// Backdates the access and modification times by the given number of seconds. A failed assertion
// here returns from this helper alone, so the calling test is marked failed but runs on.
void setAge(const QString& path, qint64 seconds) {
  const std::time_t when = std::time(nullptr) - seconds;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  // AT_SYMLINK_NOFOLLOW dates a link itself. Without it the call would age the link's target, and
  // would fail on a link that points at nothing.
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// One flat colour, darkCyan (0, 128, 128), so that a test can check the middle pixel after
// decoding and scaling without knowing anything about the layout of the picture.
QByteArray jpegBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes;
}

// The fixture opens no library by itself. Tests have to prepare the folder first, and several open
// it again to play a later start of the application.
class CardLibraryTest : public LibraryFolderTest {
 protected:
  std::unique_ptr<CardLibrary> open(const QList<Starter>& starters = {}) {
    return std::make_unique<CardLibrary>(starters);
  }

  // The library with three text cards "a", "b", "c" already saved.
  std::unique_ptr<CardLibrary> openWithThree() {
    // Every addCard stores the document before it returns, so library.json already holds the three
    // cards, in this order, when the helper hands the library over.
    auto library = open();
    for (const char* caption : {"a", "b", "c"}) library->addCard(text(caption));
    return library;
  }

  // Removes the document, runs the operation and says whether it wrote the document again.
  bool writes(const std::function<void()>& operation) {
    // A write is detected by the file coming back, so a save of identical content counts too. The
    // library keeps its state in memory and is not disturbed by the removal. When the operation
    // writes nothing, library.json stays absent, so a test that reads the document afterwards must
    // end on an operation that does write.
    QFile::remove(path(QStringLiteral("library.json")));
    operation();
    return exists(QStringLiteral("library.json"));
  }

  QStringList captions(const CardLibrary& library) const {
    QStringList out;
    for (const Card& card : library.cards()) out << card.content.caption;
    return out;
  }

  // A document that does not decode records a failure and yields an empty one, which lets the
  // caller carry on. A test that polls through this helper therefore also demands that
  // library.json is readable at each poll, even while the writer is replacing it.
  LibraryDocument documentOnDisk() {
    auto document = decodeLibraryDocument(readFile(QStringLiteral("library.json")));
    EXPECT_TRUE(document);
    return document.value_or(LibraryDocument{});
  }
};

TEST_F(CardLibraryTest, NewFolderGetsFoldersAndTheElevenStarters) {
  auto library = open(starterCards());
  EXPECT_TRUE(QFileInfo(path(QStringLiteral("Images"))).isDir());
  EXPECT_TRUE(QFileInfo(path(QStringLiteral("Loops"))).isDir());
  ASSERT_TRUE(exists(QStringLiteral("library.json")));
  EXPECT_TRUE(libraryErrors().empty());

  const QList<Card>& cards = library->cards();
  // Eleven cards need nine pictures: card 9 has none, which leaves ten, and cards 8 and 10 share
  // one file, which leaves nine. The shared file shows that a starter picture is stored once per
  // name and not once per card.
  ASSERT_EQ(cards.size(), 11);
  EXPECT_EQ(captions(*library),
            QStringList({"", "", "", "", "", "", "Back in five minutes", "Joining in a moment", "",
                         "Muted. Type in the chat and I'll answer.", "Thanks for coming!"}));
  EXPECT_FALSE(cards[9].content.imageFile);
  EXPECT_EQ(cards[8].content.imageFile, cards[10].content.imageFile);
  QSet<QString> names;
  for (const Card& card : cards) {
    EXPECT_FALSE(card.content.videoFile);
    if (card.content.imageFile) names.insert(*card.content.imageFile);
  }
  EXPECT_EQ(names.size(), 9);
  const QStringList images = entries(QStringLiteral("Images"));
  EXPECT_EQ(images.size(), 9);
  // Nine distinct names in the cards and nine files on disk, each of them named by some card, make
  // the two sets equal: no picture is left over and none is lacking.
  for (const QString& name : images) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(name.endsWith(QLatin1String(".jpg")));
    EXPECT_TRUE(names.contains(name));
    const QImage image = library->imageNamed(name);
    EXPECT_EQ(image.size(), QSize(1280, 720));
  }
  EXPECT_EQ(documentOnDisk().cards, cards);
}

TEST_F(CardLibraryTest, ExistingDocumentGetsNoStarters) {
  // A document is readable only as a whole. An object without "cards", an empty file, one member
  // of the wrong type (videoFile as a number) or an id one digit short (11 instead of 12 in its
  // last group) makes all of it unreadable. Readable or not, a document that existed means this is
  // not a new folder, so the library stays empty instead of getting the starters.
  const struct {
    const char* document;
    bool readable;
  } cases[] = {
      {"{\"cards\": []}", true},
      {"{}", false},
      {"not json at all", false},
      {"", false},
      {R"({"cards": [{"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "content": {"caption": "", "videoFile": 3}}]})",
       false},
      {R"({"cards": [{"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4", "content": {"caption": ""}}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Removing the whole folder also removes the set-aside file of the previous case. Otherwise
    // the count of library.unreadable files below would include it.
    QDir(directory_).removeRecursively();
    logged_.clear();
    writeFile(QStringLiteral("library.json"), c.document);
    auto library = open(starterCards());
    EXPECT_TRUE(library->cards().isEmpty());
    EXPECT_TRUE(entries(QStringLiteral("Images")).isEmpty());
    EXPECT_EQ(exists(QStringLiteral("library.json")), c.readable);
    EXPECT_EQ(QDir(directory_).entryList({QStringLiteral("library.unreadable-*.json")}).size(), c.readable ? 0 : 1);
    EXPECT_EQ(loggedStartingWith("library unreadable: "), !c.readable);
  }
}

TEST_F(CardLibraryTest, MissingStarterPictureGivesACardWithoutPicture) {
  // Both starters name the same absent picture. Each still becomes a card, with no imageFile at
  // all rather than a name that leads nowhere, and the problem is logged once per card, hence the
  // two equal messages.
  auto library = open({{QStringLiteral("starter-nowhere.jpg"), QStringLiteral("one")},
                       {QStringLiteral("starter-nowhere.jpg"), QString()}});
  ASSERT_EQ(library->cards().size(), 2);
  EXPECT_EQ(library->cards()[0].content, text("one"));
  EXPECT_EQ(library->cards()[1].content, text(""));
  EXPECT_EQ(libraryErrors(), std::vector<std::string>(2, "starter image starter-nowhere.jpg is missing"));
  EXPECT_EQ(documentOnDisk().cards.size(), 2);
}

TEST_F(CardLibraryTest, UnreadableDocumentIsSetAsideAndNothingIsPruned) {
  writeFile(QStringLiteral("Images/old.png"), "x");
  setAge(path(QStringLiteral("Images/old.png")), 30 * 3600);
  writeFile(QStringLiteral("library.json"), "{}");
  // The set-aside name carries the second at which it was made. Reading the clock before and after
  // open() gives the range that second must fall in, without assuming that both happen within the
  // same one.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  auto library = open(starterCards());
  const qint64 after = QDateTime::currentSecsSinceEpoch();

  EXPECT_TRUE(library->cards().isEmpty());
  EXPECT_TRUE(library->sessions().isEmpty());
  EXPECT_FALSE(exists(QStringLiteral("library.json")));
  EXPECT_TRUE(exists(QStringLiteral("Images/old.png")));
  const QStringList aside = QDir(directory_).entryList({QStringLiteral("library.unreadable-*.json")});
  ASSERT_EQ(aside.size(), 1);
  // The prefix "library.unreadable-" has 19 characters and ".json" has 5. For
  // library.unreadable-1700000000.json, 34 characters long, that leaves 34 - 19 - 5 = 10 digits.
  const qint64 seconds = aside[0].mid(19, aside[0].size() - 19 - 5).toLongLong();
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // Building the name again from the parsed number rules out anything that toLongLong would accept
  // but the format does not allow, such as leading zeros.
  EXPECT_EQ(aside[0], QStringLiteral("library.unreadable-%1.json").arg(seconds));
  EXPECT_EQ(readFile(aside[0]), QByteArray("{}"));
  EXPECT_TRUE(loggedStartingWith("library unreadable: "));

  // Once the unreadable file is out of the way, saving works normally and starts a new
  // library.json that holds just this card.
  library->addCard(text("fresh"));
  EXPECT_EQ(documentOnDisk().cards.size(), 1);
}

// A damaged document may be cut anywhere, so no list of the names still in it is complete: while
// any set-aside document is in the folder, pruning deletes nothing at all, over any number of starts.
TEST_F(CardLibraryTest, SetAsideDocumentsKeepEveryMediaFileOverLaterStarts) {
  const QByteArray whole =
      "{\"cards\": [{\"id\": \"" + kIdText.toUtf8() +
      "\", \"content\": {\"caption\": \"Card \\\"one\\\"\", \"imageFile\": \"A.jpg\"}},\n"
      " {\"id\": \"" + kIdText.toUtf8() + "\", \"content\": {\"caption\": \"\", \"imageFile\": \"P\\u00e9.png\","
      " \"videoFile\": \"C.mov\"}}],\n"
      " \"sessions\": {\"video\": {\"draft\": {\"caption\": \"\", \"imageFile\": \"B.png\"}}}}";
  // Proves that the cases below are unreadable because of their damage. If the base text itself
  // did not decode, each case would pass without testing anything.
  ASSERT_TRUE(decodeLibraryDocument(whole)) << "the undamaged form must be a readable document";
  // The cuts lie at chosen places: before "A.jpg" no media name survives, and indexOf("\"B.png\"")
  // + 7 ends just after that quoted name, which is 7 characters with its quotes. The last case is
  // valid JSON that fails on the type of a caption, so being set aside does not depend on a syntax
  // error.
  const struct {
    const char* damage;
    QByteArray document;
  } cases[] = {
      {"one bad byte", QByteArray(whole).replace("\"cards\"", "\"ca\xffrds\"")},
      {"cut before its first name", whole.left(whole.indexOf("\"A.jpg\""))},
      {"cut half-way", whole.left(whole.size() / 2)},
      {"cut short", whole.left(whole.indexOf("\"B.png\"") + 7)},
      {"a stray quote turns the texts inside out", QByteArray(whole).insert(whole.indexOf("\"cards\""), '"')},
      {"readable JSON of the wrong shape", QByteArray(whole).replace("\"caption\": \"\"", "\"caption\": 7")},
  };
  // These two have names of Tamberlo's own form and no document mentions them, so they are what
  // pruning would normally delete. The other four names are not of that form and would survive in
  // any case.
  const QString strayPicture = QStringLiteral("Images/") + mediaName("png");
  const QString strayMovie = QStringLiteral("Loops/") + mediaName("mov");
  const QStringList media = {"Images/A.jpg", "Images/B.png", QStringLiteral("Images/P\u00e9.png"), "Loops/C.mov",
                             strayPicture, strayMovie};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    QDir(directory_).removeRecursively();
    for (const QString& entry : media) {
      writeFile(entry, "x");
      // 30 hours is past the age at which unreferenced media may go, which lies between 23 and 25
      // hours. A younger file would survive for its age and prove nothing.
      setAge(path(entry), 30 * 3600);
    }
    writeFile(QStringLiteral("library.json"), c.document);
    {
      auto first = open(starterCards());
      EXPECT_TRUE(first->cards().isEmpty());
      EXPECT_TRUE(first->setAsideNotice().english().contains(QLatin1String("library.unreadable-"))) << first->setAsideNotice().english().toStdString();
      first->addCard(text("fresh"));  // the fresh document names none of the old media
    }
    const QStringList setAside = QDir(directory_).entryList({QStringLiteral("library.unreadable-*.json")});
    ASSERT_EQ(setAside.size(), 1);
    EXPECT_EQ(readFile(setAside.first()), c.document);
    // Both of these starts read a good library.json with one card that refers to no media. The
    // set-aside file is the one thing left that can hold pruning back.
    for (int start = 2; start <= 3; ++start) {
      auto later = open(starterCards());
      ASSERT_EQ(captions(*later), QStringList({"fresh"}));
      // Said once, at the start that set it aside.
      EXPECT_TRUE(later->setAsideNotice().isEmpty());
      for (const QString& entry : media) EXPECT_TRUE(exists(entry)) << entry.toStdString() << " start " << start;
    }
    // Once someone has dealt with the set-aside document, pruning works again.
    ASSERT_TRUE(QFile::remove(path(setAside.first())));
    // The counterpart of the starts before it: same files, same ages, same document, but no
    // set-aside file, and the two strays go. It shows that they survived because of that file and
    // not because pruning was idle.
    auto cleared = open(starterCards());
    EXPECT_FALSE(exists(strayPicture));
    EXPECT_FALSE(exists(strayMovie));
    EXPECT_TRUE(exists(QStringLiteral("Images/A.jpg"))) << "no name Tamberlo gives is ever pruned";
  }
}

// Whatever a set-aside entry is (a folder, a link to nothing, a file no one may read), it stops
// pruning over later starts.
TEST_F(CardLibraryTest, AnySetAsideEntryStopsPruningOverTwoStarts) {
  // The entry is recognised by its name alone. Each kind here defeats a different shortcut: a
  // folder is not a regular file, a dangling link fails an existence check that follows links, and
  // a file without permissions cannot be opened.
  const struct {
    const char* what;
    std::function<void(const QString& path)> make;
  } cases[] = {
      {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }},
      {"a link to nothing", [](const QString& p) { ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/x.json"), p)); }},
      {"a link to a folder", [this](const QString& p) { ASSERT_TRUE(QFile::link(root_, p)); }},
      {"a file without permissions",
       [](const QString& p) {
         QFile file(p);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("{");
         file.close();
         ASSERT_TRUE(QFile::setPermissions(p, QFileDevice::Permissions()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(directory_).removeRecursively();
    logged_.clear();
    // The order counts. The document must exist before the start that is tested, since a start
    // without library.json prunes nothing anyway. The stray picture must come after it, or it
    // would be listed among the things the folder held before its first document and be kept for
    // good.
    open()->addCard(text("made by Tamberlo"));  // a library whose document is read back below
    const QString old = QStringLiteral("Images/") + mediaName("png");
    writeFile(old, "x");
    setAge(path(old), 30 * 3600);
    c.make(path(QStringLiteral("library.unreadable-1700000000.json")));
    for (int start = 1; start <= 2; ++start) {
      auto library = open();
      library->addCard(text("new"));
      EXPECT_TRUE(exists(old)) << "start " << start;
    }
    EXPECT_TRUE(loggedStartingWith("media not pruned: library.unreadable-1700000000.json is set aside"));
  }
  // And without one, the same file goes.
  QFile::remove(path(QStringLiteral("library.unreadable-1700000000.json")));
  // The entry left by the last case is a plain file, which the line before deletes.
  // removeRecursively also succeeds when there is nothing there, so this step covers a folder of
  // that name and asserts that the place is free.
  ASSERT_TRUE(QDir(path(QStringLiteral("library.unreadable-1700000000.json"))).removeRecursively());
  // The picture's name was local to the loop, so it is read back from the folder. An empty result
  // would mean that it had already been pruned while the set-aside entry was still there.
  const QString old = entries(QStringLiteral("Images")).value(0);
  ASSERT_FALSE(old.isEmpty());
  open();
  EXPECT_FALSE(exists(QStringLiteral("Images/") + old));
}

TEST_F(CardLibraryTest, UnreadableDocumentThatCannotBeSetAsideIsNotOverwritten) {
  // Set-aside documents of this second and the next already exist, so the rename must fail.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The library picks the name from the clock when it opens, a moment after now was read.
  // Occupying three seconds, for example ...000, ...001 and ...002, keeps the name taken even if
  // the clock ticks in between.
  for (qint64 s = now; s <= now + 2; ++s) writeFile(QStringLiteral("library.unreadable-%1.json").arg(s), "earlier");
  writeFile(QStringLiteral("library.json"), "{\"cards\": 1}");
  auto library = open();
  // The card exists in memory only. Saving it would destroy the one copy of a document that could
  // not be moved away, so the save is refused and logged, and both the unreadable file and the
  // earlier set-aside one keep their bytes.
  library->addCard(text("new"));
  EXPECT_EQ(readFile(QStringLiteral("library.json")), QByteArray("{\"cards\": 1}"));
  EXPECT_EQ(readFile(QStringLiteral("library.unreadable-%1.json").arg(now)), QByteArray("earlier"));
  EXPECT_TRUE(loggedStartingWith("library save failed: "));
}

// A start-up document with its own check. The check gets the library as it was read and the bytes
// of an explicit save afterwards, because some rules, such as dropping unknown members, show only
// in what is written back.
struct StartCase {
  const char* name;
  const char* document;
  std::function<void(CardLibrary&, const QByteArray& written)> check;
};

TEST_F(CardLibraryTest, ReadsDocumentsAtStart) {
  // The old top-level draft and live become the session "video", with three limits: live without a
  // draft is ignored, a "video" entry under sessions wins over the top-level draft, and a null
  // imageFile counts as no picture. Ids are accepted in lower case and written in upper case.
  const StartCase cases[] = {
      {"cards only", R"({"cards": [{"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "content": {"caption": "c"}}]})",
       [](CardLibrary& library, const QByteArray&) {
         ASSERT_EQ(library.cards().size(), 1);
         EXPECT_TRUE(library.sessions().isEmpty());
       }},
      {"legacy draft and live",
       R"({"cards": [], "draft": {"caption": "d", "imageFile": "i.png"}, "live": {"caption": "l"}})",
       [](CardLibrary& library, const QByteArray&) {
         EXPECT_EQ(library.session(QStringLiteral("video")), (Session{still("i.png", "d"), text("l")}));
       }},
      {"legacy draft alone", R"({"cards": [], "draft": {"caption": "d"}})",
       [](CardLibrary& library, const QByteArray&) {
         EXPECT_EQ(library.session(QStringLiteral("video")), (Session{text("d"), std::nullopt}));
       }},
      {"legacy live alone is ignored", R"({"cards": [], "live": {"caption": "l"}})",
       [](CardLibrary& library, const QByteArray&) { EXPECT_TRUE(library.sessions().isEmpty()); }},
      {"sessions with video beside a top-level draft",
       R"({"cards": [], "draft": {"caption": "old"}, "sessions": {"video": {"draft": {"caption": "new"}}}})",
       [](CardLibrary& library, const QByteArray&) {
         EXPECT_EQ(library.session(QStringLiteral("video")), (Session{text("new"), std::nullopt}));
       }},
      {"image file null, lower-case id, unknown members",
       R"({"tags": [1], "cards": [{"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "x": [],
           "content": {"caption": "c", "imageFile": null, "y": {}}}], "sessions": {}})",
       [](CardLibrary& library, const QByteArray& written) {
         ASSERT_EQ(library.cards().size(), 1);
         EXPECT_EQ(library.cards()[0].content, text("c"));
         EXPECT_TRUE(written.contains(kIdText.toUtf8()));
         EXPECT_FALSE(written.contains("imageFile"));
         EXPECT_FALSE(written.contains("tags"));
         EXPECT_FALSE(written.contains("\"x\""));
         EXPECT_FALSE(written.contains("\"y\""));
       }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(directory_).removeRecursively();
    writeFile(QStringLiteral("library.json"), c.document);
    auto library = open(starterCards());
    EXPECT_TRUE(libraryErrors().empty());
    // Reading writes nothing back, not even the migrated form.
    EXPECT_EQ(readFile(QStringLiteral("library.json")), QByteArray(c.document));
    library->save();
    const QByteArray written = readFile(QStringLiteral("library.json"));
    // Indentation tells the two places apart. With two spaces per level, the caption of a
    // top-level draft is indented by 4 spaces, while that of a draft under sessions and video is
    // indented by 8, so this text matches the old form only.
    EXPECT_FALSE(written.contains("\"draft\": {\n    \"caption\"")) << "top-level draft written back";
    const auto document = decodeLibraryDocument(written);
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->legacyDraft);
    EXPECT_FALSE(document->legacyLive);
    EXPECT_EQ(document->sessions, library->sessions());
    c.check(*library, written);
  }
}

TEST_F(CardLibraryTest, LegacyFormIsReplacedAtTheNextChange) {
  writeFile(QStringLiteral("library.json"), R"({"cards": [], "draft": {"caption": "d"}, "live": {"caption": "l"}})");
  auto library = open();
  library->addCard(text("x"));
  // Fixes the layout byte for byte: two spaces per level, members in alphabetical order, the id in
  // upper case, absent pictures left out and a newline at the end. The compare uses std::string so
  // that a mismatch is printed as readable text.
  const QByteArray expected = "{\n  \"cards\": [\n    {\n      \"content\": {\n        \"caption\": \"x\"\n      },\n"
                              "      \"id\": \"" +
                              library->cards()[0].id.toString(QUuid::WithoutBraces).toUpper().toUtf8() +
                              "\"\n    }\n  ],\n  \"sessions\": {\n    \"video\": {\n      \"draft\": {\n"
                              "        \"caption\": \"d\"\n      },\n      \"live\": {\n        \"caption\": \"l\"\n"
                              "      }\n    }\n  }\n}\n";
  EXPECT_EQ(readFile(QStringLiteral("library.json")).toStdString(), expected.toStdString());
}

TEST_F(CardLibraryTest, EachCardEditWritesTheDocumentExactlyWhenItShould) {
  auto library = openWithThree();
  const QUuid a = library->cards()[0].id, b = library->cards()[1].id, c = library->cards()[2].id;
  QSignalSpy changed(library.get(), &CardLibrary::cardsChanged);

  // Removing an unknown id writes the document although no card goes, whereas a move past either
  // end, a move of an unknown id or a replacement for one writes nothing. None of the five emits
  // cardsChanged.
  EXPECT_TRUE(writes([&] { library->removeCard(QUuid::createUuid()); }));
  EXPECT_FALSE(writes([&] { library->moveCard(a, -1); }));
  EXPECT_FALSE(writes([&] { library->moveCard(c, +1); }));
  EXPECT_FALSE(writes([&] { library->moveCard(QUuid::createUuid(), +1); }));
  EXPECT_FALSE(writes([&] { library->replaceContent(QUuid::createUuid(), text("z")); }));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(captions(*library), QStringList({"a", "b", "c"}));

  // A move swaps the card with the one at its target position and does not shift those in between.
  // From a, b, c, moving a by +2 gives c, b, a, where shifting would give b, c, a.
  EXPECT_TRUE(writes([&] { library->moveCard(a, +2); }));
  EXPECT_EQ(captions(*library), QStringList({"c", "b", "a"}));
  EXPECT_TRUE(writes([&] { library->moveCard(a, -1); }));
  EXPECT_EQ(captions(*library), QStringList({"c", "a", "b"}));
  EXPECT_TRUE(writes([&] { library->replaceContent(b, still("p.png", "B")); }));
  EXPECT_EQ(library->cards()[2], (Card{b, still("p.png", "B")}));
  EXPECT_TRUE(writes([&] { library->removeCard(c); }));
  EXPECT_EQ(captions(*library), QStringList({"a", "B"}));
  // Four signals for the two moves, the replacement and the removal that had an effect. The spy
  // was still at zero after the calls that changed nothing.
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(documentOnDisk().cards, library->cards());
}

TEST_F(CardLibraryTest, RemoveTakesEveryCardWithThatId) {
  writeFile(QStringLiteral("library.json"),
            ("{\"cards\": [{\"id\": \"" + kIdText + "\", \"content\": {\"caption\": \"1\"}}, "
             "{\"id\": \"11111111-2222-3333-4444-555555555555\", \"content\": {\"caption\": \"2\"}}, "
             "{\"id\": \"" + kIdText.toLower() + "\", \"content\": {\"caption\": \"3\"}}]}")
                .toUtf8());
  auto library = open();
  ASSERT_EQ(library->cards().size(), 3);
  // Ids are compared as UUIDs, so cards 1 and 3 have the same id in spite of their different case.
  // Replacing touches the first match only, while removing takes both and leaves "2".
  library->replaceContent(QUuid::fromString(kIdText), text("first"));
  EXPECT_EQ(captions(*library), QStringList({"first", "2", "3"}));
  library->removeCard(QUuid::fromString(kIdText));
  EXPECT_EQ(captions(*library), QStringList({"2"}));
}

TEST_F(CardLibraryTest, AddingOneContentTwiceGivesTwoCards) {
  auto library = open();
  QSignalSpy changed(library.get(), &CardLibrary::cardsChanged);
  const render::CardContent content{QStringLiteral("p.png"), QStringLiteral("hi"), QStringLiteral("m.mov")};
  EXPECT_FALSE(library->containsContent(content));
  EXPECT_TRUE(writes([&] { library->addCard(content); }));
  EXPECT_TRUE(writes([&] { library->addCard(content); }));
  ASSERT_EQ(library->cards().size(), 2);
  EXPECT_NE(library->cards()[0].id, library->cards()[1].id);
  EXPECT_TRUE(library->containsContent(content));
  // The same picture and caption without the movie is a different content: the comparison covers
  // all three members.
  EXPECT_FALSE(library->containsContent({QStringLiteral("p.png"), QStringLiteral("hi"), std::nullopt}));
  EXPECT_EQ(changed.count(), 2);
  // Views observe `cards` as a Qt property.
  const QMetaProperty property = library->metaObject()->property(library->metaObject()->indexOfProperty("cards"));
  EXPECT_EQ(property.notifySignal().name(), QByteArray("cardsChanged"));
  EXPECT_EQ(library->property("cards").value<QList<Card>>(), library->cards());
}

TEST_F(CardLibraryTest, SetSessionWritesOnlyAChange) {
  auto library = open();
  const QString key = QStringLiteral("video");
  // A session is stored soon rather than at once; flush() stores what is pending.
  const auto writesSoon = [&](const std::function<void()>& operation) {
    // The flush has to run inside the measured operation. Outside it, writes() would look for the
    // file while the change was still pending.
    return writes([&] {
      operation();
      library->flush();
    });
  };
  EXPECT_FALSE(library->session(key));
  EXPECT_TRUE(writesSoon([&] { library->setSession(key, text("d"), std::nullopt); }));
  // Storing an equal session leaves nothing pending, so even flush() writes nothing. Below, adding
  // a live content or using another key counts as a change, although the contents themselves have
  // been seen before.
  EXPECT_FALSE(writesSoon([&] { library->setSession(key, text("d"), std::nullopt); }));
  EXPECT_TRUE(writesSoon([&] { library->setSession(key, text("d"), text("l")); }));
  EXPECT_FALSE(writesSoon([&] { library->setSession(key, text("d"), text("l")); }));
  EXPECT_TRUE(writesSoon([&] { library->setSession(QStringLiteral("other"), text("d"), text("l")); }));
  EXPECT_EQ(library->session(key), (Session{text("d"), text("l")}));
  EXPECT_EQ(documentOnDisk().sessions, library->sessions());
}

TEST_F(CardLibraryTest, BurstOfSessionChangesIsStoredOnceAndEndsOnTheLast) {
  auto library = open();
  library->addCard(text("kept"));
  // Taken after addCard, whose own write must not count. The difference measured below belongs to
  // the 200 session changes alone.
  const qint64 before = library->documentWrites();
  const QString key = QStringLiteral("video");
  for (int i = 1; i <= 200; ++i) library->setSession(key, text(QByteArray::number(i)), text("on air"));
  // Nobody flushes: the writer stores the last state by itself, in one write or two.
  ASSERT_TRUE(QTest::qWaitFor([&] { return documentOnDisk().sessions.value(key).draft == text("200"); }, 10000));
  // Waiting for twice the writer's longest delay gives a late extra write time to happen, so that
  // the upper bound below would catch it.
  QTest::qWait(2 * LibraryWriter::kLongestWait.count());
  EXPECT_LE(library->documentWrites() - before, 2);
  EXPECT_GE(library->documentWrites() - before, 1);
  EXPECT_EQ(documentOnDisk().cards, library->cards());

  // A card change stores the pending session with it, and is on disk when it returns.
  library->setSession(key, text("typed"), std::nullopt);
  // The session set just before is still pending here. The card change writes the whole state, so
  // cards and sessions on disk agree at once and no flush is needed.
  library->addCard(text("second"));
  const LibraryDocument stored = documentOnDisk();
  EXPECT_EQ(stored.cards, library->cards());
  EXPECT_EQ(stored.sessions, library->sessions());
}

TEST_F(CardLibraryTest, ImportCopiesBytesUnderAFreshName) {
  const QByteArray jpeg = jpegBytes(64, 36);
  // The extension comes from what follows the last dot, in lower case. Having none, an empty one
  // or one that is not a known picture type (GZ) gives .jpg. The bytes are JPEG in all five cases,
  // so Named.PNG becomes a .png file with JPEG content, which must still open.
  const struct {
    const char* source;
    const char* extension;
  } cases[] = {{"Photo.JPG", ".jpg"},   {"noextension", ".jpg"}, {"trailing.", ".jpg"},
               {"a.tar.GZ", ".jpg"},    {"Named.PNG", ".png"}};
  auto library = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const QString source = root_ + QStringLiteral("/") + QString::fromUtf8(c.source);
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    file.close();
    // Importing copies a file and changes no card, so the document is not written. A failed
    // assertion in the lambda leaves just the lambda, and the loop goes on with the next source.
    EXPECT_FALSE(writes([&] {
      const auto name = library->importImage(source);
      ASSERT_TRUE(name);
      EXPECT_TRUE(name->endsWith(QLatin1String(c.extension)));
      // 36 is the length of a UUID without braces: 32 hex digits and 4 hyphens. The next check
      // demands upper case, without which pruning would not recognise the file as one of
      // Tamberlo's.
      EXPECT_TRUE(isUuidText(name->left(36))) << name->toStdString();
      EXPECT_EQ(*name, name->left(36).toUpper() + QLatin1String(c.extension));
      EXPECT_EQ(readFile(QStringLiteral("Images/") + *name), jpeg);
      // Decoded by content, whatever the name says.
      EXPECT_EQ(library->imageNamed(*name).size(), QSize(64, 36));
    }));
  }
  EXPECT_TRUE(libraryErrors().empty());

  EXPECT_FALSE(library->importImage(root_ + QStringLiteral("/missing.png")));
  EXPECT_TRUE(loggedStartingWith("image import failed: "));
  // Five sources gave five files. The failed import left nothing behind, not even a partly written
  // one.
  EXPECT_EQ(entries(QStringLiteral("Images")).size(), 5);
}

TEST_F(CardLibraryTest, PosterIsWrittenAsPng) {
  auto library = open();
  QImage picture(320, 180, QImage::Format_ARGB32);
  picture.fill(QColor(10, 200, 30));
  const auto name = library->savePoster(picture);
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->endsWith(QLatin1String(".png")));
  EXPECT_TRUE(readFile(QStringLiteral("Images/") + *name).startsWith("\x89PNG"));
  const QImage back(path(QStringLiteral("Images/") + *name));
  EXPECT_EQ(back.size(), picture.size());
  // PNG is lossless, so the colour must come back exactly. The JPEG tests have to allow a small
  // difference instead.
  EXPECT_EQ(back.pixelColor(5, 5), QColor(10, 200, 30));
  EXPECT_TRUE(libraryErrors().empty());

  EXPECT_FALSE(library->savePoster(QImage()));
  EXPECT_EQ(libraryErrors(), std::vector<std::string>{"could not save a loop's poster frame"});


  // A folder it may not write into: checked as a user that is not root, whom permissions bind.
  ASSERT_TRUE(library->flush());
  // Gives other users read and search access to the outer folder. Otherwise the unprivileged user
  // would already be stopped on the way, and the test would not reach the refusal inside Images
  // that it is about.
  ASSERT_EQ(::chmod(QFile::encodeName(root_).constData(), 0755), 0);
  ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("Images")), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                                      QFileDevice::ReadOther | QFileDevice::ExeOther));
  const QStringList before = entries(QStringLiteral("Images"));
  logged_.clear();
  // The lambda reports by number: 0 is the one good result, and the others tell which step went
  // differently. The order of the checks matters, since the log is judged only if the poster was
  // refused, and the notice to the user only if the log was right.
  const int result = testing::asNobody([&] {
    if (library->savePoster(picture)) return 1;
    const std::vector<std::string> logged = libraryErrors();
    const std::string refused = "library save failed: cannot create a file beside " + path(QStringLiteral("Images/")).toStdString();
    // rfind with position 0 is a test for a prefix. The log must hold exactly two entries, first
    // the poster message and then the reason, which begins with the refused folder and names the
    // system's error.
    if (logged.size() != 2 || logged[0] != "could not save a loop's poster frame" || logged[1].rfind(refused, 0) != 0 ||
        logged[1].find("Permission denied") == std::string::npos) {
      for (const std::string& message : libraryErrors()) std::fprintf(stderr, "logged: %s\n", message.c_str());
      return 2;
    }
    return library->saveProblem().english().contains(QLatin1String("there is no permission to write there")) ? 0 : 3;
  });
  EXPECT_EQ(result, 0) << "1: stored anyway, 2: not logged as expected, 3: not told, " << testing::kCouldNotDropRoot
                       << ": could not give up root";
  EXPECT_EQ(entries(QStringLiteral("Images")), before);
  // Gives the owner write permission again, so that files in Images can once more be created and
  // deleted after the test.
  QFile::setPermissions(path(QStringLiteral("Images")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner);
}

TEST_F(CardLibraryTest, ImageNamedRetriesAfterAMissAndCachesAHit) {
  auto library = open();
  const QString name = QStringLiteral("late.jpg");
  // A miss must not be remembered. The name is asked for while there is no file, then while the
  // file is no picture, and the third state of the same name has to decode. A cached failure would
  // hide a picture that arrives late.
  EXPECT_TRUE(library->imageNamed(name).isNull());
  EXPECT_TRUE(library->imageNamed(name).isNull());
  EXPECT_TRUE(library->imageNamed(std::nullopt).isNull());
  writeFile(QStringLiteral("Images/late.jpg"), "not a picture");
  EXPECT_TRUE(library->imageNamed(name).isNull());
  writeFile(QStringLiteral("Images/late.jpg"), jpegBytes(40, 30));
  EXPECT_EQ(library->imageNamed(name).size(), QSize(40, 30));
  // Decoded once: later requests are answered from the cache, even with the file gone.
  QFile::remove(path(QStringLiteral("Images/late.jpg")));
  EXPECT_EQ(library->imageNamed(name).size(), QSize(40, 30));
}

TEST_F(CardLibraryTest, ThumbnailsAreCachedPerWholeContent) {
  writeFile(QStringLiteral("Images/p.jpg"), jpegBytes(1280, 720));
  auto library = open();
  const render::CardContent content = still("p.jpg", "Caption");
  const QImage first = library->thumbnail(content);
  ASSERT_FALSE(first.isNull());
  // 440 by 248 is the shape of a 16:9 frame: 440 * 9 / 16 = 247.5, rounded up.
  EXPECT_EQ(first.size(), QSize(440, 248));
  // Equal cache keys mean that both images share the same data, so the second request was answered
  // from the cache. Equal pixels alone would not show that, as the loop below demonstrates.
  EXPECT_EQ(library->thumbnail(content).cacheKey(), first.cacheKey());
  render::CardContent loop = content;
  loop.videoFile = QStringLiteral("m.mov");
  const QImage loopThumbnail = library->thumbnail(loop);
  // The movie name is part of the key, so the loop gets an entry of its own, although its drawing
  // comes out the same pixel for pixel.
  EXPECT_NE(loopThumbnail.cacheKey(), first.cacheKey());
  EXPECT_EQ(loopThumbnail, first);
  EXPECT_FALSE(library->thumbnail(text("Only words")).isNull());
}

TEST_F(CardLibraryTest, PicturesAreDecodedAtTheSizeTheyAreShown) {
  // Pictures are scaled to fit the bound, keep their shape and are not enlarged. For 4000 by 3000
  // in 1280 by 720 the factor is the smaller of 0.32 and 0.24, giving 960 by 720. The panorama is
  // limited by its width: 1280 / 6000 * 1000 = 213.3, so 213. In 1920 by 1080 the photo's factor
  // is 0.36, giving 1440 by 1080.
  const struct {
    const char* name;
    QSize source;
    QSize bound;  // empty: the library's default
    QSize decoded;
  } cases[] = {
      {"12 megapixels", {4000, 3000}, {}, {960, 720}},
      {"panorama", {6000, 1000}, {}, {1280, 213}},
      {"smaller than a frame keeps its size", {640, 480}, {}, {640, 480}},
      {"a larger frame gets more", {4000, 3000}, {1920, 1080}, {1440, 1080}},
  };
  auto library = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromUtf8(c.name) + QStringLiteral(".jpg");
    writeFile(QStringLiteral("Images/") + name, jpegBytes(c.source.width(), c.source.height()));
    const QImage image = c.bound.isEmpty() ? library->imageNamed(name) : library->imageNamed(name, c.bound);
    EXPECT_EQ(image.size(), c.decoded);
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // The source is filled with (0, 128, 128). JPEG is lossy, so the three channels together may
    // be off by up to 6.
    EXPECT_LE(std::abs(centre.red() - 0) + std::abs(centre.green() - 128) + std::abs(centre.blue() - 128), 6);
  }
  // The thumbnail of a photo nobody has put on air decodes it small and keeps only the thumbnail.
  writeFile(QStringLiteral("Images/photo.jpg"), jpegBytes(4000, 3000));
  const qsizetype before = library->imageCacheBytes();
  EXPECT_EQ(library->thumbnail(still("photo.jpg")).size(), QSize(440, 248));
  EXPECT_EQ(library->imageCacheBytes(), before);
  // One thumbnail of 440 by 248 at 4 bytes a pixel, 436,480 bytes, is all that the cache holds.
  // The request after it must decode the photo afresh at frame size instead of returning the small
  // version made for the thumbnail.
  EXPECT_EQ(library->thumbnailCacheBytes(), 440 * 248 * 4);
  EXPECT_EQ(library->imageNamed(QStringLiteral("photo.jpg")).size(), QSize(960, 720));
}

TEST_F(CardLibraryTest, CachesAreBoundedAndRemakeWhatTheyLetGo) {
  auto library = open();
  // 40 frame-sized pictures are 147 MB decoded: more than the picture cache holds.
  const QByteArray jpeg = jpegBytes(1280, 720);
  const int pictures = 40;
  for (int i = 0; i < pictures; ++i) writeFile(QStringLiteral("Images/%1.jpg").arg(i), jpeg);
  for (int i = 0; i < pictures; ++i) {
    ASSERT_EQ(library->imageNamed(QStringLiteral("%1.jpg").arg(i)).size(), QSize(1280, 720));
    // Checked after every picture and not just at the end, because the limit must hold while the
    // cache is being filled too.
    ASSERT_LE(library->imageCacheBytes(), CardLibrary::kImageCacheBytes);
  }
  // Guards against a cache that keeps within its limit by dropping everything. After 40 pictures
  // it must still be more than half full.
  EXPECT_GT(library->imageCacheBytes(), CardLibrary::kImageCacheBytes / 2);
  // The division tells how many thumbnails of 436,480 bytes fit into the cache. Twenty more than
  // that force it to let some go.
  const qsizetype thumbnails = CardLibrary::kThumbnailCacheBytes / (440 * 248 * 4) + 20;
  for (qsizetype i = 0; i < thumbnails; ++i) {
    ASSERT_FALSE(library->thumbnail(text(QByteArray::number(i))).isNull());
    ASSERT_LE(library->thumbnailCacheBytes(), CardLibrary::kThumbnailCacheBytes);
  }
  // The first of each was let go; asking again makes it anew.
  EXPECT_EQ(library->imageNamed(QStringLiteral("0.jpg")).size(), QSize(1280, 720));
  EXPECT_EQ(library->thumbnail(text("0")), library->thumbnail(text("0")));
  EXPECT_FALSE(library->thumbnail(text("0")).isNull());
}

TEST_F(CardLibraryTest, NamesOutsideTheFoldersReadNothing) {
  const QByteArray jpeg = jpegBytes(16, 16);
  // The same readable picture lies in the library folder itself and inside Images and Loops.
  // "../x.png" would therefore open a real file if it were followed, so an empty answer means that
  // the name was refused and not that nothing was found.
  for (const char* name : {"x.png", "Images/x.png", "Loops/x.mov", "x.mov"}) writeFile(QString::fromUtf8(name), jpeg);
  writeFile(QStringLiteral("library.json"),
            ("{\"cards\": [{\"id\": \"" + kIdText +
             "\", \"content\": {\"caption\": \"c\", \"imageFile\": \"../x.png\", \"videoFile\": \"../x.mov\"}}]}")
                .toUtf8());
  auto library = open();
  ASSERT_EQ(library->cards().size(), 1);
  const render::CardContent content = library->cards()[0].content;
  EXPECT_EQ(content.imageFile, QStringLiteral("../x.png"));
  EXPECT_TRUE(library->imageNamed(content.imageFile).isNull());
  EXPECT_FALSE(library->loopFile(content.videoFile));
  // The last name holds a NUL after "x.png". A system call that takes a C string would stop there
  // and open the x.png that does exist in Images, so the whole QString has to be judged.
  const QStringList unsafe = {"", ".", "..", "/etc/passwd", "Images/x.png", "x.png/", "../x.mov",
                               QStringLiteral("x.png") + QChar(u'\0') + QStringLiteral("b")};
  for (const QString& name : unsafe) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(library->imageNamed(name).isNull());
    EXPECT_FALSE(library->loopFile(name));
    EXPECT_FALSE(CardLibrary::isBareFileName(name));
  }
  // The same folders do answer to plain names, so the refusals above come from the form of the
  // names.
  EXPECT_FALSE(library->imageNamed(QStringLiteral("x.png")).isNull());
  EXPECT_EQ(library->loopFile(QStringLiteral("x.mov")), path(QStringLiteral("Loops/x.mov")));
  // The thumbnail is the text card it would be with no picture at all.
  EXPECT_EQ(library->thumbnail(content), library->thumbnail(text("c")));
  // Kept as it is in the document.
  library->save();
  // A name that is refused when reading is still saved unchanged. Opening and saving a library
  // does not alter cards it cannot show.
  EXPECT_EQ(documentOnDisk().cards[0].content, content);
}

TEST_F(CardLibraryTest, PruningDeletesOnlyOldUnreferencedFilesOfTamberlosOwnNames) {
  // The four places where a document can protect a file: a card's picture and movie, and the
  // picture or movie of a session's draft and live content. All four names are of Tamberlo's form,
  // so only the reference keeps them.
  const QString card = mediaName("png"), cardMovie = mediaName("mov"), draft = mediaName("jpg"), live = mediaName("mov");
  writeFile(QStringLiteral("library.json"),
            ("{\"cards\": [{\"id\": \"" + kIdText + "\", \"content\": {\"caption\": \"\", \"imageFile\": \"" + card +
             "\", \"videoFile\": \"" + cardMovie + "\"}}], \"sessions\": {\"video\": {\"draft\": {\"caption\": \"\", "
             "\"imageFile\": \"" + draft + "\"}, \"live\": {\"caption\": \"\", \"videoFile\": \"" + live + "\"}}}}")
                .toUtf8());
  // One UUID serves all the near misses below, so each of those names differs from a prunable one
  // in a single respect, such as its case, its extension, its length or the folder it lies in.
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  // The 23 and 25 hour rows enclose the age limit. A leftover temporary file is recognised as a
  // dot, a full media name, a dot and six characters: .Ab3xYz goes, while the five of .Ab3xY stay.
  // A name that is referenced stays even in the other folder, as the card's picture in Loops
  // shows.
  const struct {
    QString entry;
    qint64 ageHours;
    bool stays;
  } cases[] = {
      // Tamberlo's own names: old and unreferenced go, the rest stay.
      {"Images/" + mediaName("png"), 23, true},
      {"Images/" + mediaName("png"), 25, false},
      {"Images/" + mediaName("jpg"), 25, false},
      {"Images/" + mediaName("jpeg"), 25, false},
      {"Images/" + mediaName("gif"), 25, false},
      {"Loops/" + mediaName("mov"), 25, false},
      {"Loops/" + mediaName("mov"), 1, true},
      {"Images/." + mediaName("png") + ".Ab3xYz", 25, false},  // a temporary file a crash left
      {"Images/" + card, 1000, true},
      {"Images/" + draft, 1000, true},
      {"Loops/" + cardMovie, 1000, true},
      {"Loops/" + live, 1000, true},
      {"Loops/" + card, 1000, true},
      // Anything else is someone's, however old.
      {"Images/old.png", 1000, true},
      {"Images/.hidden", 1000, true},
      {"Images/IMG_0001.JPG", 1000, true},
      {"Images/" + uuid.toLower() + ".png", 1000, true},
      {"Images/" + uuid + ".PNG", 1000, true},
      {"Images/" + uuid + ".png.bak", 1000, true},
      {"Images/" + uuid + ".txt", 1000, true},
      {"Images/" + uuid + ".", 1000, true},
      {"Images/" + uuid, 1000, true},
      {"Images/" + uuid + ".mov", 1000, true},
      {"Images/." + uuid + ".png.Ab3xY", 1000, true},
      {"Images/" + uuid.left(35) + ".png", 1000, true},
      {"Loops/" + uuid + ".mp4", 1000, true},
      {"Loops/" + uuid + ".png", 1000, true},
      {"Loops/holiday.mov", 1000, true},
      // Never into a folder, whatever its name.
      {"Images/old folder/" + mediaName("png"), 1000, true},
      {"Images/" + mediaName("png") + "/" + mediaName("png"), 1000, true},
  };
  for (const auto& c : cases) {
    writeFile(c.entry, "x");
    setAge(path(c.entry), c.ageHours * 3600);
  }
  // Picks the folder part of the last row, so that row must stay last: section 1 of
  // "Images/X.png/Y.png" is "X.png". Folders are dated after the loop because creating a file
  // inside one sets its modification time to now.
  const QString folderNamed = QStringLiteral("Images/") + cases[std::size(cases) - 1].entry.section(QLatin1Char('/'), 1, 1);
  setAge(path(folderNamed), 1000 * 3600);
  setAge(path(QStringLiteral("Images/old folder")), 1000 * 3600);
  // A link of Tamberlo's name stays a link, and what it points at stays.
  QDir().mkpath(root_ + QStringLiteral("/outside"));
  writeFile(QStringLiteral("../outside/keep.png"), "keep");
  const QString fileLink = QStringLiteral("Images/") + mediaName("png");
  const QString folderLink = QStringLiteral("Images/") + mediaName("png");
  ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/outside/keep.png"), path(fileLink)));
  ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/outside"), path(folderLink)));
  // Ages the link and not what it points at, so its own age cannot be what saves it. The target
  // gets its old date separately, two lines further down.
  setAge(path(fileLink), 1000 * 3600);
  setAge(path(folderLink), 1000 * 3600);
  setAge(root_ + QStringLiteral("/outside/keep.png"), 1000 * 3600);

  auto library = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.toStdString());
    EXPECT_EQ(exists(c.entry), c.stays);
  }
  EXPECT_TRUE(QFileInfo(path(folderNamed)).isDir());
  EXPECT_TRUE(QFileInfo(path(fileLink)).isSymLink());
  EXPECT_TRUE(QFileInfo(path(folderLink)).isSymLink());
  EXPECT_EQ(readFile(QStringLiteral("../outside/keep.png")), QByteArray("keep"));
}

// A Loops folder that is a link to someone's folder is not pruned through.
TEST_F(CardLibraryTest, PruningNeverFollowsALinkedFolder) {
  // A valid document has to be there, since without one the start would not prune at all and the
  // movie would survive for that reason.
  writeFile(QStringLiteral("library.json"), "{\"cards\": []}");
  const QString elsewhere = root_ + QStringLiteral("/movies");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const QString movie = mediaName("mov");
  writeFile(QStringLiteral("../movies/") + movie, "someone's");
  setAge(elsewhere + QLatin1Char('/') + movie, 1000 * 3600);
  ASSERT_TRUE(QDir(path(QStringLiteral("Loops"))).removeRecursively());
  ASSERT_TRUE(QFile::link(elsewhere, path(QStringLiteral("Loops"))));
  auto library = open();
  EXPECT_TRUE(QFileInfo::exists(elsewhere + QLatin1Char('/') + movie));
}

// A start that finds no library.json prunes nothing, and what Images and Loops held then is never
// pruned, even under names of Tamberlo's own form (a photo may have a UUID for a name). Media made
// after it are pruned as usual once a later start has read back the document.
TEST_F(CardLibraryTest, WhatAFolderHeldBeforeItsFirstDocumentIsNeverPruned) {
  const QString picture = QStringLiteral("Images/") + mediaName("jpg");
  const QString movie = QStringLiteral("Loops/") + mediaName("mov");
  for (const QString& file : {picture, movie}) {
    writeFile(file, "someone's");
    setAge(path(file), 1000 * 3600);
  }
  const QString later = QStringLiteral("Images/") + mediaName("png");
  {
    auto first = open();
    first->addCard(text("the first document"));
    // Made by Tamberlo after it found the folder, say the poster of a card since removed.
    writeFile(later, "Tamberlo's");
    // Old, unreferenced and of Tamberlo's form, but created after open() had listed the folder's
    // contents. It is therefore not on the kept list, and the explicit prune below spares it only
    // because this start read no document.
    setAge(path(later), 1000 * 3600);
    first->pruneUnusedFiles();
    EXPECT_TRUE(exists(picture));
    EXPECT_TRUE(exists(movie));
    EXPECT_TRUE(exists(later)) << "pruned by a start that read no document";
  }
  EXPECT_TRUE(loggedStartingWith("media not pruned: " + directory_.toStdString() +
                                 " had no library.json, so it is not known to be a Tamberlo library; what Images and "
                                 "Loops hold (2 entries) is left alone for good, listed in library.kept.txt"));
  const QByteArray kept = readFile(QStringLiteral("library.kept.txt"));
  EXPECT_TRUE(kept.startsWith("# ")) << "says what it is to whoever opens it";
  // The newlines on both sides make this a match of a whole line: the list holds one path per
  // line, relative to the library folder.
  EXPECT_TRUE(kept.contains("\n" + picture.toUtf8() + "\n")) << kept.toStdString();
  EXPECT_TRUE(kept.contains("\n" + movie.toUtf8() + "\n")) << kept.toStdString();
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    logged_.clear();
    auto library = open();
    EXPECT_TRUE(exists(picture));
    EXPECT_TRUE(exists(movie));
    // This file goes at start 2, the first one that reads a document back, while the two listed
    // files, just as old and unreferenced, stay.
    EXPECT_FALSE(exists(later));
    EXPECT_TRUE(libraryErrors().empty());
  }
  // A later start without a document adds what is there now to the list and keeps the rest.
  ASSERT_TRUE(QFile::remove(path(QStringLiteral("library.json"))));
  // The movie is deleted but must remain on the list. The merged list has to hold three entries:
  // the picture that is still there, the movie that is gone and the new picture.
  ASSERT_TRUE(QFile::remove(path(movie)));
  const QString another = QStringLiteral("Images/") + mediaName("png");
  writeFile(another, "someone else's");
  open();
  const QByteArray merged = readFile(QStringLiteral("library.kept.txt"));
  for (const QString& entry : {picture, movie, another}) EXPECT_TRUE(merged.contains("\n" + entry.toUtf8() + "\n")) << entry.toStdString();
  // A list that cannot be read stops pruning rather than letting it guess.
  writeFile(later, "Tamberlo's");
  setAge(path(later), 1000 * 3600);
  ASSERT_TRUE(QFile::remove(path(QStringLiteral("library.kept.txt"))));
  // A folder under the name of the list makes it unreadable as a file, even for root, whom missing
  // permissions would not stop.
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("library.kept.txt"))));
  open();
  EXPECT_TRUE(exists(later));
  EXPECT_TRUE(loggedStartingWith("media not pruned: library.kept.txt is not a regular file"));
}

// TAMBERLO_LIBRARY_DIR pointed at a folder someone keeps pictures in: it has an Images folder but
// no library.json. Nothing in it is deleted, however old, over three starts; the first says once
// what it left alone.
TEST_F(CardLibraryTest, AFolderOfSomeonesPicturesSurvivesThreeStartsByteForByte) {
  const QStringList files = {"Images/IMG_0001.jpg", "Images/holiday/beach.jpg", "Images/holiday/2019/sea.png",
                             "Images/.thumbnails/x.png", "Images/notes.txt", "Loops/wedding.mov", "Loops/clip.MOV",
                             "movie.mp4", "Images/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jpg",
                             // An exported photo may have a name of Tamberlo's own form.
                             "Images/" + mediaName("jpeg"), "Loops/" + mediaName("mov")};
  // Each file has bytes of its own, made from its path, so a file that was swapped with another or
  // overwritten is noticed as well as a deleted one.
  QHash<QString, QByteArray> before;
  for (const QString& file : files) {
    const QByteArray bytes = ("the bytes of " + file).toUtf8();
    writeFile(file, bytes);
    before.insert(file, bytes);
  }
  // Everything, folders included, older than any cut-off.
  QDirIterator all(directory_, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (all.hasNext()) setAge(all.next(), 400 * 24 * 3600);

  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    logged_.clear();
    {
      auto library = open(starterCards());
      EXPECT_EQ(library->cards().size(), 11);
      // Makes each start leave a change to be saved, so the files are compared after a run that
      // wrote to the folder. The inner block ends the library before the comparison.
      library->setSession(QStringLiteral("video"), text("typed"), std::nullopt);
    }
    for (const QString& file : files) EXPECT_EQ(readFile(file), before.value(file)) << file.toStdString();
    int leftAlone = 0;
    for (const std::string& message : libraryErrors()) {
      if (message.rfind("media not pruned: " + directory_.toStdString() + " had no library.json", 0) == 0) ++leftAlone;
    }
    // The first start finds no library.json and says so once. It also writes one, so starts 2 and
    // 3 have a document to read and do not repeat the message.
    EXPECT_EQ(leftAlone, start == 1 ? 1 : 0);
  }
}

// A library.json that is a link (into a synced folder, say) stays one: every save reaches the file it
// points at, and the next start reads what was saved there.
TEST_F(CardLibraryTest, ALinkedDocumentIsWrittenThroughTheLink) {
  const QString synced = root_ + QStringLiteral("/synced");
  ASSERT_TRUE(QDir().mkpath(synced));
  ASSERT_TRUE(QDir().mkpath(directory_));
  QFile target(synced + QStringLiteral("/tamberlo.json"));
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write("{\"cards\": []}");
  target.close();
  ASSERT_TRUE(QFile::link(QStringLiteral("../synced/tamberlo.json"), path(QStringLiteral("library.json"))));
  {
    auto library = open();
    library->addCard(text("through the link"));
    library->setSession(QStringLiteral("video"), text("typed"), std::nullopt);
    ASSERT_TRUE(library->flush());
  }
  // Saving replaces a file by renaming a new one over it. Done on the link's own path, that would
  // leave a plain file here and the synced copy would stay as it was.
  EXPECT_TRUE(QFileInfo(path(QStringLiteral("library.json"))).isSymLink());
  EXPECT_EQ(QFileInfo(path(QStringLiteral("library.json"))).symLinkTarget(), synced + QStringLiteral("/tamberlo.json"));
  const auto stored = decodeLibraryDocument(readFile(QStringLiteral("../synced/tamberlo.json")));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->cards.size(), 1);
  EXPECT_EQ(stored->cards[0].content, text("through the link"));
  // Nothing else may remain in the linked folder, such as a temporary file made beside the target
  // during a save.
  EXPECT_EQ(entries(QStringLiteral("../synced")), QStringList({"tamberlo.json"}));
  auto restarted = open();
  EXPECT_EQ(captions(*restarted), QStringList({"through the link"}));
  EXPECT_TRUE(libraryErrors().empty());
}

// A second hard link of the document cannot follow an atomic replace: the log names it once.
TEST_F(CardLibraryTest, ADocumentWithOtherHardLinksIsNamedOnceInTheLog) {
  writeFile(QStringLiteral("library.json"), "{\"cards\": []}");
  ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/backup")));
  ASSERT_EQ(::link(QFile::encodeName(path(QStringLiteral("library.json"))).constData(),
                   QFile::encodeName(root_ + QStringLiteral("/backup/library.json")).constData()),
            0);
  auto library = open();
  library->addCard(text("one"));
  library->addCard(text("two"));
  // The id is unknown, but removeCard writes nevertheless, so this is the third save. A message
  // given at each save would be counted three times below.
  library->removeCard(QUuid::createUuid());
  int named = 0;
  for (const std::string& message : libraryErrors()) {
    if (message.rfind("library.json (" + path(QStringLiteral("library.json")).toStdString() + ") has 1 other hard link", 0) == 0)
      ++named;
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(documentOnDisk().cards.size(), 2);
}

TEST_F(CardLibraryTest, FolderOwnedByAnotherProcessIsReadButNeverWritten) {
  writeFile(QStringLiteral("library.json"), R"({"cards": [{"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "content": {"caption": "c"}}]})");
  writeFile(QStringLiteral("Images/old.png"), "x");
  setAge(path(QStringLiteral("Images/old.png")), 30 * 3600);
  QProcess owner;
  // The shell becomes `sleep` with the locked descriptor, so killing it releases the lock.
  owner.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>>'%1' && flock -n 9 && echo locked && "
                                                                          "exec sleep 60")
                                                             .arg(path(QStringLiteral("library.lock")))});
  // The shell prints "locked" only after flock has succeeded. Waiting for that output makes sure
  // that the other process holds the lock before the library tries to take it.
  ASSERT_TRUE(owner.waitForReadyRead(10000));
  const QByteArray document = readFile(QStringLiteral("library.json"));

  auto library = open(starterCards());
  EXPECT_FALSE(library->ownsFolder());
  ASSERT_EQ(captions(*library), QStringList({"c"}));
  EXPECT_TRUE(exists(QStringLiteral("Images/old.png"))) << "pruned by a library that does not own the folder";
  // None of these calls may touch the folder. The card and session changes return as usual but are
  // not stored, while importImage and savePoster report the refusal by returning no name.
  library->addCard(text("lost"));
  library->setSession(QStringLiteral("video"), text("d"), std::nullopt);
  EXPECT_FALSE(library->importImage(path(QStringLiteral("Images/old.png"))));
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  EXPECT_FALSE(library->savePoster(picture));
  EXPECT_EQ(readFile(QStringLiteral("library.json")), document);
  EXPECT_EQ(entries(QStringLiteral("Images")), QStringList({"old.png"}));
  EXPECT_TRUE(loggedStartingWith("library folder " + directory_.toStdString() + " is in use by "));

  // An unreadable document there is not set aside either: the owner decides.
  writeFile(QStringLiteral("library.json"), "{");
  // A second library is opened while the other process still holds the lock. Without ownership the
  // unreadable document is neither renamed nor replaced.
  library = open();
  EXPECT_EQ(readFile(QStringLiteral("library.json")), QByteArray("{"));
  EXPECT_TRUE(QDir(directory_).entryList({QStringLiteral("library.unreadable-*")}).isEmpty());
  owner.kill();
  owner.waitForFinished();
}

TEST(CardLibraryDirectory, ResolvesFromTheEnvironment) {
  QTemporaryDir temp;
  const QString cwd = QDir::currentPath();
  // Relative library folders are resolved against the current directory, so it is moved to a known
  // place for the "rel/lib" case and put back at the end.
  ASSERT_TRUE(QDir::setCurrent(temp.path()));
  // An empty TAMBERLO_LIBRARY_DIR counts as unset, so it leads to XDG_DATA_HOME just as the
  // nullptr row does. When that is unset too, the path falls back to .local/share in the home
  // folder. The name Tamberlo is appended in both fallbacks but not to a folder given explicitly.
  const struct {
    const char* libraryDir;  // nullptr: unset
    const char* xdgDataHome;
    QString expected;
  } cases[] = {
      {"/somewhere/lib", "/data", QStringLiteral("/somewhere/lib")},
      {"rel/lib", "/data", temp.path() + QStringLiteral("/rel/lib")},
      {"", "/data", QStringLiteral("/data/Tamberlo")},
      {nullptr, "/data", QStringLiteral("/data/Tamberlo")},
      {nullptr, "", QDir::homePath() + QStringLiteral("/.local/share/Tamberlo")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libraryDir ? c.libraryDir : "(unset)");
    if (c.libraryDir) qputenv("TAMBERLO_LIBRARY_DIR", c.libraryDir); else qunsetenv("TAMBERLO_LIBRARY_DIR");
    if (*c.xdgDataHome) qputenv("XDG_DATA_HOME", c.xdgDataHome); else qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(CardLibrary::resolveDirectory(), QDir::cleanPath(c.expected));
  }
  // The environment and the current directory belong to the whole process, so tests that run later
  // would see them. The directory is restored before temp, which it points into, is deleted at the
  // end of the scope.
  qunsetenv("TAMBERLO_LIBRARY_DIR");
  qunsetenv("XDG_DATA_HOME");
  QDir::setCurrent(cwd);
}

}  // namespace
}  // namespace tamberlo::library
