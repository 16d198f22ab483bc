// A process that saves the library in a loop is killed with SIGKILL again and again; the document
// must always parse and hold one whole state.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/library/library_document.h"

extern char** environ;

namespace tamberlo::library {
namespace {

using namespace std::chrono_literals;

QByteArray readDocument(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Checks the shape the child keeps (see library_save_child.cpp). Returns the first plus the
// last number, which grows with every write the child makes.
qint64 checkWholeState(const LibraryDocument& document) {
  const QString padding(200, QLatin1Char('x'));
  EXPECT_FALSE(document.cards.isEmpty());
  EXPECT_LE(document.cards.size(), 40);
  qint64 previous = -1, first = -1;
  for (const Card& card : document.cards) {
    const QStringList parts = card.content.caption.split(QLatin1Char(' '));
    EXPECT_EQ(parts.size(), 2);
    if (parts.size() != 2) return -1;
    EXPECT_EQ(parts[1], padding);
    const qint64 number = parts[0].toLongLong();
    if (previous >= 0) {
      EXPECT_EQ(number, previous + 1);
    } else {
      first = number;
    }
    previous = number;
  }
  return first + previous;
}

TEST(CardLibraryCrash, DocumentSurvivesSigkillDuringSaves) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString document = temp.path() + QStringLiteral("/library.json");
  qputenv("TAMBERLO_LIBRARY_DIR", temp.path().toUtf8());
  const std::string child = TAMBERLO_BIN_DIR "/library_save_child";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(1, 30);

  QByteArray before;
  qint64 lastProgress = -1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(child.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
    // Kill it only once it is saving: the document has changed since the last round.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (readDocument(document) == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own";

    before = readDocument(document);
    QString error;
    const auto decoded = decodeLibraryDocument(before, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    const qint64 progress = checkWholeState(*decoded);
    EXPECT_GT(progress, lastProgress);
    lastProgress = progress;
  }
  EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("library.unreadable-*")}).isEmpty());
  qunsetenv("TAMBERLO_LIBRARY_DIR");
}

}  // namespace
}  // namespace tamberlo::library
