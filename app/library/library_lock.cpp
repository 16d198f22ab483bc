#include "app/library/library_lock.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace tamberlo::library {
namespace {

// The locks this process holds, by the lock file's identity: two paths that lead to the same
// folder (a link, a relative path) must share one lock, or the second would find it taken.
using FileIdentity = std::pair<dev_t, ino_t>;

std::map<FileIdentity, std::weak_ptr<LibraryLock>>& heldLocks() {
  static auto* held = new std::map<FileIdentity, std::weak_ptr<LibraryLock>>();
  return *held;
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The process id the owner wrote into the file; empty when there is none to read.
QString ownerOf(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return QString();
  bool ok = false;
  const qint64 pid = QByteArray(text, static_cast<int>(n)).trimmed().toLongLong(&ok);
  return ok && pid > 0 ? QString::number(pid) : QString();
}

void writeOwner(int fd) {
  const QByteArray text = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  // Only a courtesy for the message a second start prints: a read-only file is left as it is.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0);
}

}  // namespace

std::shared_ptr<LibraryLock> LibraryLock::acquire(const QString& directory, QString* heldBy, QString* unavailable) {
  const auto nothingHeld = [&](const QString& why) {
    if (unavailable) *unavailable = why;
    return std::shared_ptr<LibraryLock>(new LibraryLock(directory, -1));
  };
  if (!QDir().mkpath(directory)) return nothingHeld(QStringLiteral("the folder cannot be created"));

  const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + QLatin1String(kFileName));
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // flock needs no write access: a lock file someone made read-only still serves.
  if (fd < 0 && errno == EACCES) fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nothingHeld(QStringLiteral("%1: %2").arg(QFile::decodeName(path), systemError(errno)));

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return nothingHeld(systemError(error));
  }
  const FileIdentity identity{info.st_dev, info.st_ino};
  if (auto held = heldLocks()[identity].lock()) {
    ::close(fd);
    return held;
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      if (heldBy) {
        const QString pid = ownerOf(fd);
        *heldBy = pid.isEmpty() ? QStringLiteral("another process") : QStringLiteral("process ") + pid;
      }
      ::close(fd);
      return nullptr;
    }
    // A file system without locks (some network mounts): nothing to hold, nothing to refuse.
    ::close(fd);
    return nothingHeld(QStringLiteral("cannot lock %1: %2").arg(QFile::decodeName(path), systemError(error)));
  }
  writeOwner(fd);
  std::shared_ptr<LibraryLock> lock(new LibraryLock(directory, fd));
  heldLocks()[identity] = lock;
  return lock;
}

LibraryLock::~LibraryLock() {
  if (fd_ < 0) return;
  struct stat info {};
  if (::fstat(fd_, &info) == 0) {
    const auto it = heldLocks().find({info.st_dev, info.st_ino});
    if (it != heldLocks().end() && it->second.expired()) heldLocks().erase(it);
  }
  // Closing the descriptor is what releases the lock.
  ::close(fd_);
}

}  // namespace tamberlo::library
