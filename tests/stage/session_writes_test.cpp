// The application model ended by signals in the middle of its work (a process of its own,
// session_child): what a person typed or saved is on disk as promised.
//   SIGTERM or SIGINT right after an edit: the edit is stored (the process quits as it would).
//   SIGKILL during a burst of edits: the document is whole and readable, every card is there.
//   SIGKILL right after a card was added: the card is there.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include "app/library/library_document.h"

using namespace tamberlo;

namespace {

constexpr int kTimeoutMs = 30000;

class SessionWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    start();
  }

  // A new child on the same library folder, once it is ready for commands.
  void start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAMBERLO_LIBRARY_DIR"), dir_.filePath(QStringLiteral("library")));
    // No camera extension listens here: the feeder only reports that it finds none.
    env.insert(QStringLiteral("TAMBERLO_CAMERA_SERVICE_DIR"), dir_.filePath(QStringLiteral("camera")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child_.setProcessEnvironment(env);
    child_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child_.start(QStringLiteral(TAMBERLO_BIN_DIR "/session_child"), {});
    ASSERT_TRUE(child_.waitForStarted(kTimeoutMs));
    ASSERT_EQ(answer(), "ready");
  }

  void TearDown() override {
    if (child_.state() != QProcess::NotRunning) {
      child_.kill();
      child_.waitForFinished(kTimeoutMs);
    }
  }

  void send(const QByteArray& command) { child_.write(command + '\n'); }

  // The child's next line.
  std::string answer() {
    while (!child_.canReadLine()) {
      if (!child_.waitForReadyRead(kTimeoutMs)) return "(no answer)";
    }
    return child_.readLine().trimmed().toStdString();
  }

  void signal(int number) {
    ::kill(static_cast<pid_t>(child_.processId()), number);
    ASSERT_TRUE(child_.waitForFinished(kTimeoutMs));
  }

  std::optional<library::LibraryDocument> stored() const {
    QFile file(dir_.filePath(QStringLiteral("library/library.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return library::decodeLibraryDocument(file.readAll());
  }

  QString storedUpNext() const {
    const auto document = stored();
    return document ? document->sessions.value(QStringLiteral("video")).draft.caption : QString();
  }

  QTemporaryDir dir_;
  QProcess child_;
};

TEST_F(SessionWritesTest, SigtermOrSigintRightAfterAnEditLeavesItStored) {
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    if (child_.state() == QProcess::NotRunning) start();
    const QByteArray text = "said just before " + QByteArray::number(number);
    send("caption " + text);
    ASSERT_EQ(answer(), "edited " + text.toStdString());
    signal(number);
    EXPECT_EQ(child_.exitStatus(), QProcess::NormalExit) << "it quits rather than dies";
    EXPECT_EQ(child_.exitCode(), 0);
    EXPECT_EQ(storedUpNext(), QString::fromUtf8(text));
  }
}

TEST_F(SessionWritesTest, SigkillDuringABurstLeavesAWholeDocumentWithEveryCard) {
  QStringList ids;
  for (int i = 0; i < 20; ++i) {
    send("card saved " + QByteArray::number(i));
    const std::string line = answer();
    ASSERT_EQ(line.rfind("added ", 0), 0u) << line;
    ids << QString::fromStdString(line.substr(6));
  }
  send("burst");
  ASSERT_EQ(answer(), "bursting");
  // The burst never pauses, yet its edits reach the disk while it goes on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return storedUpNext().startsWith(QLatin1String("burst ")); }, kTimeoutMs));
  signal(SIGKILL);
  EXPECT_EQ(child_.exitStatus(), QProcess::CrashExit);

  const auto document = stored();
  ASSERT_TRUE(document) << "the document is whole and readable";
  QStringList storedIds;
  for (const library::Card& card : document->cards) storedIds << card.id.toString(QUuid::WithoutBraces).toUpper();
  for (const QString& id : ids) EXPECT_TRUE(storedIds.contains(id)) << id.toStdString();
  EXPECT_TRUE(storedUpNext().startsWith(QLatin1String("burst ")));
  EXPECT_TRUE(QDir(dir_.filePath(QStringLiteral("library"))).entryList({QStringLiteral("library.unreadable-*")}).isEmpty());
}

TEST_F(SessionWritesTest, CardAddedThenSigkilledAtOnceIsOnDisk) {
  send("card keep me");
  const std::string line = answer();
  ASSERT_EQ(line.rfind("added ", 0), 0u) << line;
  signal(SIGKILL);
  const auto document = stored();
  ASSERT_TRUE(document);
  ASSERT_FALSE(document->cards.isEmpty());
  EXPECT_EQ(document->cards.last().id.toString(QUuid::WithoutBraces).toUpper().toStdString(), line.substr(6));
  EXPECT_EQ(document->cards.last().content.caption, QStringLiteral("keep me"));
}

}  // namespace
