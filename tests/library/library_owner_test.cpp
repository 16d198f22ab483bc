// One owner per library folder, with real `tamberlo` processes: a second start on the same folder
// writes nothing, says why and exits non-zero; a killed owner leaves the folder to the next start.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "app/library/library_lock.h"
#include "app/model/app_model.h"

namespace tamberlo::library {
namespace {

constexpr int kStartTimeoutMs = 30000;

class LibraryOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    library_ = temp_.filePath(QStringLiteral("library"));
  }

  void TearDown() override {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }

  QProcess& start() {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAMBERLO_LIBRARY_DIR"), library_);
    // No camera extension listens here: the feeder only reports that it finds none.
    env.insert(QStringLiteral("TAMBERLO_CAMERA_SERVICE_DIR"), temp_.filePath(QStringLiteral("camera")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAMBERLO_LOG"), QStringLiteral("stderr"));
    // No session bus: a Tamberlo running on the desktop must not take this start over.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + temp_.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp_.filePath(QStringLiteral("config")));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(TAMBERLO_BIN_DIR "/tamberlo"), {});
    EXPECT_TRUE(process->waitForStarted(kStartTimeoutMs));
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  QByteArray read(const QString& name) const {
    QFile file(library_ + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Waits until `process` owns the folder and has put its first card on air (the last write of a
  // start that nobody touches).
  bool becomesOwner(QProcess& process) {
    const QByteArray pid = QByteArray::number(process.processId()) + '\n';
    return QTest::qWaitFor(
        [&] {
          return read(QLatin1String(LibraryLock::kFileName)) == pid && read(QStringLiteral("library.json")).contains("\"live\"");
        },
        kStartTimeoutMs);
  }

  std::string everything() const {
    QStringList out;
    for (const QString& sub : {QString(), QStringLiteral("/Images"), QStringLiteral("/Loops")}) {
      const QDir dir(library_ + sub);
      for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        out << sub + QLatin1Char('/') + entry.fileName() + QLatin1Char(' ') +
                   QString::number(entry.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') +
                   QString::number(entry.size());
      }
    }
    return out.join(QLatin1Char('\n')).toStdString();
  }

  QTemporaryDir temp_;
  QString library_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(LibraryOwnerTest, SecondStartWritesNothingAndExitsUntilTheOwnerIsKilled) {
  QProcess& owner = start();
  ASSERT_TRUE(becomesOwner(owner)) << owner.readAllStandardError().toStdString();
  const QByteArray document = read(QStringLiteral("library.json"));
  const std::string before = everything();

  QProcess& second = start();
  ASSERT_TRUE(second.waitForFinished(kStartTimeoutMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), model::AppModel::kLibraryInUseExitStatus);
  const QString stderrText = QString::fromUtf8(second.readAllStandardError());
  const QString holder = QStringLiteral("is in use by process %1").arg(owner.processId());
  // Once for a person at a terminal, once as the log's line (the journal, or stderr here).
  EXPECT_TRUE(stderrText.contains(QStringLiteral("tamberlo: the library folder ") + library_ + QLatin1Char(' ') + holder))
      << stderrText.toStdString();
  EXPECT_TRUE(stderrText.contains(QStringLiteral(":library] error: library folder ") + library_ + QLatin1Char(' ') + holder))
      << stderrText.toStdString();
  EXPECT_EQ(read(QStringLiteral("library.json")), document);
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(owner.state(), QProcess::Running);

  // The kernel drops a killed owner's lock: the next start owns the folder at once.
  ::kill(static_cast<pid_t>(owner.processId()), SIGKILL);
  ASSERT_TRUE(owner.waitForFinished(kStartTimeoutMs));
  QProcess& next = start();
  ASSERT_TRUE(becomesOwner(next)) << next.readAllStandardError().toStdString();
  EXPECT_FALSE(next.waitForFinished(1000)) << "the new owner keeps running";
}

// Within one process the lock is shared; a folder that cannot hold a lock is not refused.
TEST(LibraryLockTest, SharedWithinAProcessAndReleasedWithTheLastHolder) {
  QTemporaryDir temp;
  const QString folder = temp.filePath(QStringLiteral("a/b"));
  auto first = LibraryLock::acquire(folder);
  ASSERT_TRUE(first && first->holdsFolder());
  // Another path to the same folder finds the same lock.
  ASSERT_TRUE(QFile::link(folder, temp.filePath(QStringLiteral("link"))));
  auto second = LibraryLock::acquire(temp.filePath(QStringLiteral("link")));
  EXPECT_EQ(second, first);
  first.reset();
  second.reset();

  // Released: a child process can take it now, and while it holds it we cannot.
  QProcess child;
  // The shell becomes `sleep` with the locked descriptor, so killing it releases the lock.
  child.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>>'%1/library.lock' && flock -n 9 && "
                                                                          "echo locked && exec sleep 30")
                                                             .arg(folder)});
  ASSERT_TRUE(child.waitForReadyRead(10000));
  QString heldBy;
  EXPECT_FALSE(LibraryLock::acquire(folder, &heldBy));
  EXPECT_FALSE(heldBy.isEmpty());
  child.kill();
  child.waitForFinished();
  EXPECT_TRUE(LibraryLock::acquire(folder));

  QString why;
  auto nowhere = LibraryLock::acquire(QStringLiteral("/proc/no-such-folder"), nullptr, &why);
  ASSERT_TRUE(nowhere);
  EXPECT_FALSE(nowhere->holdsFolder());
  EXPECT_FALSE(why.isEmpty());
}

}  // namespace
}  // namespace tamberlo::library
