#include "platform/sysext/user_unit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/atomic_file.h"
#include "platform/base/unique_fd.h"
#include "shared/service_handover.h"

namespace tamberlo::sysext {
namespace {

constexpr const char* kVersionKey = "X-Tamberlo-Version=";

// "<what> <path>: <the system's words>", with the errno as the code.
Error fileError(const QString& what, const QString& path, int errorNumber) {
  return errnoError((what + QLatin1Char(' ') + path).toStdString(), errorNumber);
}

// mkdir -p that keeps the errno of the step that failed.
Result<void> makeFolders(const QString& folder) {
  QString prefix;
  for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    prefix += QLatin1Char('/') + part;
    if (::mkdir(QFile::encodeName(prefix).constData(), 0755) != 0 && errno != EEXIST) {
      return fileError(QStringLiteral("Could not create the folder"), prefix, errno);
    }
  }
  struct stat info;
  if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
    return fileError(QStringLiteral("Could not create the folder"), folder, errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return fileError(QStringLiteral("Could not create the folder"), folder, ENOTDIR);
  }
  return {};
}

bool holdsControlCharacters(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  }
  return false;
}

// systemd refuses executable paths with quotes or backslashes ("Executable name contains
// special characters"), so those are turned away before a unit is written.
bool isUnitExecutable(const QString& path) {
  return !holdsControlCharacters(path) && !path.contains(QLatin1Char('"')) &&
         !path.contains(QLatin1Char('\'')) && !path.contains(QLatin1Char('\\'));
}

// A path as one word of ExecStart=: quoted for spaces, % doubled because systemd expands
// specifiers before it splits words.
QString execWord(const QString& path) {
  return QLatin1Char('"') + QString(path).replace(QLatin1Char('%'), QLatin1String("%%")) + QLatin1Char('"');
}

}  // namespace

QString UserUnit::handOverSettings() {
  // A crash comes back at once (the extension serves within a few tens of milliseconds), so a
  // call reading the camera misses well under a second. An extension that ends to hand over to a
  // new program exits with kExitHandOver: started again, and no failure.
  const QString handOver = QString::number(camera::kExitHandOver);
  return QStringLiteral("Restart=on-failure\nRestartSec=200ms\nRestartForceExitStatus=%1\nSuccessExitStatus=%1\n")
      .arg(handOver);
}

UserUnit::UserUnit(const QString& name) : folder_(userUnitFolder()), name_(name) {}

QString UserUnit::userUnitFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return QDir::cleanPath(config + QStringLiteral("/systemd/user"));
}

QString UserUnit::path() const { return folder_ + QLatin1Char('/') + name_; }

QString UserUnit::wantsLinkPath() const {
  return folder_ + QStringLiteral("/default.target.wants/") + name_;
}

bool UserUnit::isPresent() const {
  // A dangling link counts: it is ours to clear away.
  return QFileInfo(path()).exists() || QFileInfo(wantsLinkPath()).isSymLink();
}

std::optional<QString> UserUnit::installedVersion() const {
  QFile file(path());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1String(kVersionKey))) return line.mid(qstrlen(kVersionKey)).trimmed();
  }
  return std::nullopt;
}

Result<QString> UserUnit::render(const UnitContent& content) {
  if (!isUnitExecutable(content.executablePath) || holdsControlCharacters(content.version) ||
      holdsControlCharacters(content.description)) {
    return posixError(EINVAL, QStringLiteral("The program %1 or the version %2 cannot be written into a unit file")
                                  .arg(content.executablePath, content.version)
                                  .toStdString());
  }
  QString text;
  text += QStringLiteral("# Written by Tamberlo when the camera extension was installed; removing\n"
                         "# the extension in Tamberlo removes this file.\n");
  text += QStringLiteral("[Unit]\n");
  text += QStringLiteral("Description=%1\n").arg(QString(content.description).replace(QLatin1Char('%'), QLatin1String("%%")));
  text += QLatin1String(kVersionKey) + content.version + QLatin1Char('\n');
  text += QStringLiteral("\n[Service]\n");
  text += QStringLiteral("Type=notify\n");
  text += QStringLiteral("ExecStart=%1\n").arg(execWord(content.executablePath));
  text += handOverSettings();
  // The user manager's default soft limit (1,024) is below what the camera service may need.
  text += QStringLiteral("LimitNOFILE=8192\n");
  text += QStringLiteral("\n[Install]\n");
  text += QStringLiteral("WantedBy=default.target\n");
  return text;
}

Result<void> UserUnit::write(const UnitContent& content) const {
  const Result<QString> text = render(content);
  if (!text) return text.error();
  if (Result<void> made = makeFolders(folder_); !made) return made;

  // Written beside the unit, synced and renamed over it, so the manager never reads half a file
  // and a full disk leaves the old unit as it was.
  const QByteArray bytes = text->toUtf8();
  const Result<void> written = files::replaceFile(QFile::encodeName(path()).toStdString(),
                                                  std::string_view(bytes.constData(), size_t(bytes.size())), 0644);
  if (!written) return fileError(QStringLiteral("Could not write"), path(), written.error().code);
  return {};
}

Result<void> UserUnit::linkIntoDefaultTarget() const {
  const QString wants = QFileInfo(wantsLinkPath()).path();
  if (Result<void> made = makeFolders(wants); !made) return made;
  const QByteArray link = QFile::encodeName(wantsLinkPath());
  if (::unlink(link.constData()) != 0 && errno != ENOENT) {
    return fileError(QStringLiteral("Could not replace the link"), wantsLinkPath(), errno);
  }
  // An absolute target, as systemctl enable makes it.
  if (::symlink(QFile::encodeName(path()).constData(), link.constData()) != 0) {
    return fileError(QStringLiteral("Could not create the link"), wantsLinkPath(), errno);
  }
  return {};
}

Result<void> UserUnit::remove() const {
  for (const QString& file : {wantsLinkPath(), path()}) {
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT) {
      return fileError(QStringLiteral("Could not remove"), file, errno);
    }
  }
  return {};
}

}  // namespace tamberlo::sysext
