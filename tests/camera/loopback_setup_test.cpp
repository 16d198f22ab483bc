// The loopback device's row of the camera setup view over a made-up system root (its sysfs and
// module lists as files), and its button against a stand-in pkexec (first on PATH) that records
// what it was asked to run and "loads" the module by adding it to that root.
#include "app/camera/loopback_setup.h"

#include <sys/utsname.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/camera/camera_feeder.h"
#include "app/shell/camera_setup_view.h"
#include "platform/sysext/loopback_module.h"
#include "platform/ui/elided_label.h"

using tamberlo::camera::CameraFeeder;
using tamberlo::shell::CameraSetupView;
using tamberlo::sysext::LoopbackModule;
using tamberlo::sysext::LoopbackState;

namespace tamberlo::sysext {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// LoopbackState. Without it a failed comparison would print the state as raw bytes.
void PrintTo(const LoopbackState& state, std::ostream* out) {
  *out << "kind " << int(state.kind) << " device \"" << state.devicePath.toStdString() << '"';
}
}  // namespace tamberlo::sysext

namespace {

const QString kNotSetUp = QStringLiteral("Apps that read V4L2 cameras: not set up");
const QString kNotInstalled = QStringLiteral("Apps that read V4L2 cameras: not set up. Install the package v4l2loopback-dkms");

QString kernelRelease() {
  utsname names{};
  uname(&names);
  return QString::fromLocal8Bit(names.release);
}

// Creates missing parent directories first, so callers can name deep paths in an empty root. An
// existing file is replaced.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
  if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner);
  return true;
}

QString readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Sets an environment variable for the lifetime of the object. The optional keeps a variable that
// was unset apart from one set to nothing, so the destructor can put back either. The name is held
// as a bare pointer and must outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
    qputenv(name, value);
  }
  ~ScopedEnv() { saved_ ? qputenv(name_, *saved_) : qunsetenv(name_); }

 private:
  const char* name_;
  std::optional<QByteArray> saved_;
};

// A system root laid out as the kernel and kmod lay theirs out.
class SystemRoot {
 public:
  QString path(const QString& relative) const { return dir_.filePath(relative); }
  const QString& root() const { return root_; }
  QString modules() const { return path(QStringLiteral("lib/modules/") + kernelRelease()); }

  // Writes modules.dep in depmod's form: a module's path, a colon, then the modules it needs.
  // v4l2loopback is on the second line, so reading just the first would miss it.
  void installModule(const QByteArray& where = "updates/dkms/v4l2loopback.ko.xz") {
    writeFile(modules() + QStringLiteral("/modules.dep"),
              "kernel/drivers/media/v4l2-core/videodev.ko.xz: kernel/drivers/media/mc/mc.ko.xz\n" + where +
                  ": kernel/drivers/media/v4l2-core/videodev.ko.xz\n");
  }
  // The kernel shows a loaded module as a directory under sys/module, so an empty directory is
  // enough.
  void loadModule() { QDir().mkpath(path(QStringLiteral("sys/module/v4l2loopback"))); }
  // Ends the label with a newline, as sysfs does, so the probe has to compare without it.
  void addNode(const QString& node, const QByteArray& label) {
    writeFile(path(QStringLiteral("sys/class/video4linux/%1/name").arg(node)), label + '\n');
  }

 private:
  QTemporaryDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  QString root_ = dir_.path();
};

TEST(LoopbackModuleTest, TellsWhatIsThereFromTheModuleListsAndSysfs) {
  struct Case {
    const char* name;
    std::function<void(SystemRoot&)> arrange;
    LoopbackState expected;
  };
  const Case cases[] = {
      {"nothing", [](SystemRoot&) {}, {LoopbackState::Kind::NotInstalled, {}}},
      {"other modules only",
       [](SystemRoot& root) { writeFile(root.modules() + "/modules.dep", "kernel/drivers/media/v4l2loopback2.ko:\n"); },
       {LoopbackState::Kind::NotInstalled, {}}},
      {"installed by dkms", [](SystemRoot& root) { root.installModule(); }, {LoopbackState::Kind::NotLoaded, {}}},
      {"installed uncompressed", [](SystemRoot& root) { root.installModule("extra/v4l2loopback.ko"); },
       {LoopbackState::Kind::NotLoaded, {}}},
      {"built into the kernel",
       [](SystemRoot& root) { writeFile(root.modules() + "/modules.builtin", "kernel/drivers/media/v4l2loopback.ko\n"); },
       {LoopbackState::Kind::NotLoaded, {}}},
      {"loaded, someone else's devices only",
       [](SystemRoot& root) {
         root.installModule();
         root.loadModule();
         root.addNode("video0", "Integrated Camera");
         root.addNode("video2", "OBS Virtual Camera");
       },
       {LoopbackState::Kind::LoadedWithoutCamera, {}}},
      {"loaded with ours among others",
       [](SystemRoot& root) {
         // No module list is written: being loaded is enough. Both video10 and video4 carry our
         // label, and video4 must win although video10 is created first and sorts first as text.
         root.loadModule();
         root.addNode("video0", "Integrated Camera");
         root.addNode("video10", "Tamberlo");
         root.addNode("video4", "Tamberlo");
       },
       {LoopbackState::Kind::Ready, QStringLiteral("/dev/video4")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemRoot root;
    c.arrange(root);
    EXPECT_EQ(LoopbackModule(root.root()).probe(), c.expected);
  }
}

// Nothing from outside the program reaches the command that runs as root.
TEST(LoopbackModuleTest, TheLoadCommandIsFixed) {
  const QStringList command = LoopbackModule::loadCommand();
  EXPECT_TRUE(command.value(0) == QLatin1String("/usr/sbin/modprobe") || command.value(0) == QLatin1String("/sbin/modprobe"))
      << command.value(0).toStdString();
  // mid(1) takes all that follows the program, so an extra argument fails too. The card label is
  // the name the probe looks for on a node.
  EXPECT_EQ(command.mid(1), QStringList({QStringLiteral("v4l2loopback"), QStringLiteral("exclusive_caps=1"),
                                         QStringLiteral("card_label=Tamberlo")}));
}

class LoopbackRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bin_.isValid());
    // The stand-in: records its arguments, answers with the status in `answer` (0 if none) and,
    // when it succeeds, loads the module into the made-up root as modprobe would.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + bin_.filePath("args").toUtf8() +
                              "'\n"
                              "status=$(cat '" + bin_.filePath("answer").toUtf8() + "' 2>/dev/null || echo 0)\n"
                              "if [ \"$status\" = 0 ]; then mkdir -p '" + root_.path("sys/module/v4l2loopback").toUtf8() +
                              "' '" + root_.path("sys/class/video4linux/video7").toUtf8() +
                              "' && echo Tamberlo > '" + root_.path("sys/class/video4linux/video7/name").toUtf8() +
                              "'; else echo 'modprobe: FATAL: Module v4l2loopback not found.' >&2; fi\n"
                              "exit $status\n";
    ASSERT_TRUE(writeFile(bin_.filePath("pkexec"), script, true));
    path_.emplace("PATH", (bin_.path() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    rootEnv_.emplace(LoopbackModule::kRootEnvironment, root_.root().toUtf8());
  }

  // The script writes one argument a line and overwrites the file on each run. A missing file
  // reads as an empty string, so the list is empty if it never ran.
  QStringList pkexecArguments() const { return readFile(bin_.filePath("args")).split('\n', Qt::SkipEmptyParts); }

  SystemRoot root_;
  QTemporaryDir bin_;
  // Declared after root_ and bin_, so the variables are restored before the directories they name
  // are deleted.
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> rootEnv_;
  CameraFeeder feeder_;
  QAction connection_;  // the Camera row's button; these tests are about the Device row
};

TEST_F(LoopbackRowTest, ShowsEachStateAndOffersTheButtonOnlyWhereItHelps) {
  struct Case {
    const char* name;
    std::function<void(SystemRoot&)> arrange;
    QString status;
    bool button;
  };
  const Case cases[] = {
      {"no module", [](SystemRoot&) {}, kNotInstalled, false},
      {"module not loaded", [](SystemRoot& root) { root.installModule(); }, kNotSetUp, true},
      {"ready", [](SystemRoot& root) {
         root.installModule();
         root.loadModule();
         root.addNode("video4", "Tamberlo");
       }, QStringLiteral("Apps that read V4L2 cameras: ready, /dev/video4"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment variable names this one root for the whole test, so it is emptied and made
    // again at the same path between cases.
    QDir(root_.root()).removeRecursively();
    QDir().mkpath(root_.root());
    c.arrange(root_);
    CameraSetupView view(feeder_, &connection_, QUrl(QStringLiteral("file:///help.html")));
    // isVisible() is false for a child of a window that is not shown, whatever the row decided.
    view.show();
    EXPECT_EQ(view.loopbackStatus()->text(), c.status);
    EXPECT_EQ(view.setUpLoopbackButton()->isVisible(), c.button);
    EXPECT_EQ(view.setUpLoopbackButton()->text(), QStringLiteral("Set U&p…"));
  }
  EXPECT_TRUE(pkexecArguments().isEmpty()) << "nothing is loaded unless the person asks";
}

TEST_F(LoopbackRowTest, TheButtonLoadsTheModuleWithTheFixedCommandAndTheRowTurnsReady) {
  root_.installModule();
  CameraSetupView view(feeder_, &connection_, QUrl(QStringLiteral("file:///help.html")));
  view.show();
  ASSERT_TRUE(view.setUpLoopbackButton()->isVisible());
  QTest::mouseClick(view.setUpLoopbackButton(), Qt::LeftButton);
  // The outcome of the click arrives through the event loop, so the loop is run until the row
  // changes, for ten seconds at most.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.loopbackStatus()->text().contains(QLatin1String("ready")); }, 10000))
      << view.loopbackStatus()->text().toStdString();
  EXPECT_EQ(view.loopbackStatus()->text(), QStringLiteral("Apps that read V4L2 cameras: ready, /dev/video7"));
  EXPECT_FALSE(view.setUpLoopbackButton()->isVisible());
  EXPECT_EQ(pkexecArguments(), LoopbackModule::loadCommand());
}

TEST_F(LoopbackRowTest, ARefusedOrFailedLoadLeavesTheRowNotSetUp) {
  struct Case {
    const char* answer;
    QString status;
  };
  const Case cases[] = {
      {"126", kNotSetUp},  // the password dialog was dismissed
      {"1", QStringLiteral("Apps that read V4L2 cameras: not set up (modprobe: FATAL: Module v4l2loopback not found.)")},
  };
  // One install serves both cases: a non-zero answer makes the script skip creating the module's
  // directory, so the second case also starts with a module not loaded.
  root_.installModule();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(writeFile(bin_.filePath("answer"), c.answer));
    tamberlo::camera::LoopbackSetup setup;
    ASSERT_TRUE(setup.canLoad());
    setup.load();
    // Read before the event loop runs again, while the load is still pending; canLoad() turning
    // true later marks its end.
    EXPECT_FALSE(setup.canLoad()) << "one load at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return setup.canLoad(); }, 10000));
    // The script writes the same modprobe error for both statuses, so the plain text for 126 shows
    // that it is left out there, while status 1 puts it in brackets.
    EXPECT_EQ(setup.status(), c.status);
  }
}

}  // namespace
