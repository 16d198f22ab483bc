// The systemd unit writer on a failing disk: the unit that was there stays as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include "platform/base/atomic_file.h"
#include "platform/sysext/user_unit.h"
#include "tests/support/error_printing.h"

namespace tamberlo::sysext {
namespace {

// A file that cannot be opened reads as empty, just like an empty one. The test therefore first
// checks that the installed unit has its version line, or two failed reads would compare equal.
QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(UserUnitTest, AFailedWriteLeavesTheInstalledUnit) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  // Points the unit folder into the temporary directory, so the user's own units are not touched.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  const UserUnit unit(QStringLiteral("tamberlo-test.service"));
  ASSERT_TRUE(unit.write({QStringLiteral("Test"), QStringLiteral("/usr/bin/old"), QStringLiteral("1.0")}).ok());
  const QByteArray installed = contents(unit.path());
  ASSERT_TRUE(installed.contains("X-Tamberlo-Version=1.0"));

  for (files::WriteStep step : {files::WriteStep::write, files::WriteStep::sync, files::WriteStep::rename}) {
    for (int error : {ENOSPC, EIO, EDQUOT}) {
      SCOPED_TRACE(std::to_string(int(step)) + " " + std::strerror(error));
      // Fails only the chosen step with the chosen errno; 0 lets the other steps go ahead.
      files::setWriteFaultForTesting([=](files::WriteStep at, const std::string&) { return at == step ? error : 0; });
      const Result<void> written = unit.write({QStringLiteral("Test"), QStringLiteral("/usr/bin/new"), QStringLiteral("2.0")});
      // Taken off before the assertions, since a failing one returns at once and would leave the
      // fault set for later writes.
      files::setWriteFaultForTesting(nullptr);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().domain, ErrorDomain::posix);
      EXPECT_EQ(written.error().code, error);
      EXPECT_EQ(contents(unit.path()), installed);
      // Hidden files are listed too, so a leftover temporary file would show up even with a
      // leading dot.
      EXPECT_EQ(QDir(UserUnit::userUnitFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{"tamberlo-test.service"});
    }
  }
  // The same write succeeds without the fault, so the nine failures left nothing behind that
  // blocks it.
  ASSERT_TRUE(unit.write({QStringLiteral("Test"), QStringLiteral("/usr/bin/new"), QStringLiteral("2.0")}).ok());
  EXPECT_EQ(unit.installedVersion(), QStringLiteral("2.0"));
  qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tamberlo::sysext
