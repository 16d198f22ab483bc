// A private library folder per test, with the log captured and small file helpers.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace tamberlo::library::testing {

// Exit codes of asNobody below beyond the check's own.
inline constexpr int kCouldNotDropRoot = 125;
inline constexpr int kDiedInstead = 126;

// Runs `check` in a forked child that has given root up (uid and gid 65534), since root reads and
// writes where permissions say no; its result is the child's exit status (0 for a pass). Give the
// folders the child must reach mode 0755. Keep `check` to plain calls: the child has this thread
// only.
inline int asNobody(const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return kDiedInstead;
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(kCouldNotDropRoot);
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kDiedInstead;
  return WEXITSTATUS(status);
}

// Gives each test a temporary root and points the library at a folder below it through an
// environment variable, which must be set before a library is opened. The file helpers take paths
// relative to that folder and follow directory_, so a test that moves the folder must change the
// variable as well. Log records are collected from SetUp until TearDown.
class LibraryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    root_ = temp_.path();
    // A folder that does not exist yet: the library must create it.
    directory_ = root_ + QStringLiteral("/library");
    qputenv("TAMBERLO_LIBRARY_DIR", directory_.toUtf8());
    // The hook holds a pointer to this fixture, so TearDown must remove it before the object goes
    // away.
    log::setCaptureHook([this](const log::Record& record) { logged_.push_back(record); });
  }

  void TearDown() override {
    log::setCaptureHook(nullptr);
    qunsetenv("TAMBERLO_LIBRARY_DIR");
  }

  QString path(const QString& relative) const { return directory_ + QLatin1Char('/') + relative; }

  void writeFile(const QString& relative, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(path(relative)).path());
    QFile file(path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  // A missing or unreadable file gives empty bytes, just like an empty one, so use exists() where
  // the difference matters.
  QByteArray readFile(const QString& relative) const {
    QFile file(path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  bool exists(const QString& relative) const { return QFileInfo::exists(path(relative)); }

  QStringList entries(const QString& relative) const {
    // Hidden and System add dot files, FIFOs and broken links, so an empty list really means an
    // empty or absent folder.
    return QDir(path(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
  }

  // Messages logged on the "library" channel, all of which must be at error level.
  std::vector<std::string> libraryErrors() const {
    std::vector<std::string> messages;
    for (const log::Record& record : logged_) {
      if (record.category != "library") continue;
      EXPECT_EQ(record.level, log::Level::Error) << record.message;
      messages.push_back(record.message);
    }
    return messages;
  }

  bool loggedStartingWith(const std::string& prefix) const {
    for (const std::string& message : libraryErrors()) {
      // Searching backwards from position 0 can match only at the very start.
      if (message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  QTemporaryDir temp_;
  QString root_;
  QString directory_;
  std::vector<log::Record> logged_;
};

}  // namespace tamberlo::library::testing
