/*
 * Works out the state of the loopback module from files under root_ and builds the command that
 * loads it. probe() looks for the loaded module first and searches the device labels only then;
 * the module lists on disk matter only when it is not loaded. Their result is cached in listsSeen_
 * and installed_, which change even though the methods are const. loadCommand() ignores root_ and
 * names a program of the real system.
 */
#include "platform/sysext/loopback_module.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/utsname.h>

#include <algorithm>

#include "shared/camera_identity.h"

namespace tamberlo::sysext {
namespace {

QString runningKernelRelease() {
  utsname names{};
  return uname(&names) == 0 ? QString::fromLocal8Bit(names.release) : QString();
}

// Whether a modules.dep or modules.builtin names the module: each line begins with a module's path
// ("kernel/drivers/.../name.ko[.xz]:" in modules.dep), whose file name is the module's name.
bool listsModule(const QString& path, const QByteArray& name) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  while (!file.atEnd()) {
    QByteArray line = file.readLine();
    // Cuts off the dependencies that follow the colon in modules.dep; a line without a colon is
    // kept whole.
    if (const qsizetype colon = line.indexOf(':'); colon >= 0) line.truncate(colon);
    line = line.trimmed();
    const QByteArray base = line.mid(line.lastIndexOf('/') + 1);
    // The ".ko" must follow the name directly, so "v4l2loopback.ko.xz" matches but a longer module
    // name that merely begins alike does not.
    if (base == name + ".ko" || base.startsWith(name + ".ko.")) return true;
  }
  return false;
}

// video4 before video10.
int nodeNumber(const QString& node) { return node.mid(int(qstrlen("video"))).toInt(); }

}  // namespace

LoopbackModule::LoopbackModule(QString systemRoot, QString kernelRelease)
    : root_(std::move(systemRoot)), release_(std::move(kernelRelease)) {
  // An argument wins over the environment variable, and "/" is the last resort.
  if (root_.isEmpty()) root_ = qEnvironmentVariable(kRootEnvironment);
  if (root_.isEmpty()) root_ = QStringLiteral("/");
  if (release_.isEmpty()) release_ = runningKernelRelease();
}

LoopbackState LoopbackModule::probe() const {
  const QDir root(root_);
  if (QFileInfo(root.filePath(QStringLiteral("sys/module/") + QLatin1String(kModuleName))).isDir()) {
    const QString device = cameraDevice();
    if (device.isEmpty()) return {LoopbackState::Kind::LoadedWithoutCamera, {}};
    return {LoopbackState::Kind::Ready, device};
  }
  return {moduleInstalled() ? LoopbackState::Kind::NotLoaded : LoopbackState::Kind::NotInstalled, {}};
}

bool LoopbackModule::moduleInstalled() const {
  // Without a release the path below would be lib/modules itself, which belongs to no kernel.
  if (release_.isEmpty()) return false;
  const QDir modules(QDir(root_).filePath(QStringLiteral("lib/modules/") + release_));
  const QString dep = modules.filePath(QStringLiteral("modules.dep"));
  const QString builtin = modules.filePath(QStringLiteral("modules.builtin"));
  QString seen;
  for (const QFileInfo& list : {QFileInfo(dep), QFileInfo(builtin)}) {
    // Existence, size and modification time stand for the content: a list of 5000 bytes adds
    // "1:5000:" and its time in milliseconds. A change to either file therefore changes the whole
    // string.
    seen += QStringLiteral("%1:%2:%3;").arg(list.exists()).arg(list.size()).arg(list.lastModified().toMSecsSinceEpoch());
  }
  // listsSeen_ starts empty and `seen` never is, so the first call always reads the lists.
  if (seen != listsSeen_) {
    const QByteArray name(kModuleName);
    installed_ = listsModule(dep, name) || listsModule(builtin, name);
    listsSeen_ = seen;
  }
  return installed_;
}

QString LoopbackModule::cameraDevice() const {
  const QDir nodes(QDir(root_).filePath(QStringLiteral("sys/class/video4linux")));
  QStringList names = nodes.entryList({QStringLiteral("video*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
  // Compared as numbers, so that with several matching labels the lowest node wins; as text,
  // video10 would come before video4.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return nodeNumber(a) < nodeNumber(b); });
  for (const QString& node : names) {
    QFile label(nodes.filePath(node + QStringLiteral("/name")));
    // A node can vanish between the listing and this read; it is skipped and the search goes on.
    if (!label.open(QIODevice::ReadOnly)) continue;
    if (QString::fromUtf8(label.readAll()).trimmed() == QLatin1String(camera::kLoopbackCardLabel)) {
      return QStringLiteral("/dev/") + node;
    }
  }
  return {};
}

QStringList LoopbackModule::loadCommand() {
  // Debian keeps modprobe in /usr/sbin (and /sbin on systems without a merged /usr).
  QString modprobe = QStringLiteral("/usr/sbin/modprobe");
  // The fallback is taken only when it can be run; if neither path can, the /usr/sbin one is
  // returned.
  if (!QFileInfo(modprobe).isExecutable() && QFileInfo(QStringLiteral("/sbin/modprobe")).isExecutable()) {
    modprobe = QStringLiteral("/sbin/modprobe");
  }
  // The label is the constant that cameraDevice() compares with, so the two must stay the same for
  // probe() to reach Ready.
  return {modprobe, QLatin1String(kModuleName), QStringLiteral("exclusive_caps=1"),
          QStringLiteral("card_label=") + QLatin1String(camera::kLoopbackCardLabel)};
}

}  // namespace tamberlo::sysext
