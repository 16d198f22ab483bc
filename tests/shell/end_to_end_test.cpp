// The whole road of a frame: the real extension and the real application (offscreen), each in
// private folders, and a camera client that should see the first start's "Hello from Tamberlo".
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/client/stream_client.h"
#include "shared/camera_identity.h"
#include "tests/cmio/status_printing.h"

using namespace tamberlo;

namespace {

// The fields stand in the order of the bytes in memory, so pixelAt can fill them straight from
// four consecutive bytes. As ints they also print as numbers in a failure message.
struct Pixel {
  int b, g, r, a;
};

// The caller keeps x and y inside the frame; nothing is checked here. Rows are bytesPerRow apart,
// which may be more than width * 4, so pixel (2, 2) starts at 2 * bytesPerRow + 8.
Pixel pixelAt(const media::Frame& f, int x, int y) {
  media::PixelBufferLock lock(f, media::kLockReadOnly);
  const uint8_t* p = lock.data() + y * f->bytesPerRow() + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A child process that lives no longer than this object, so an assertion that leaves a test early
// still takes its processes down.
class Process {
 public:
  Process(const QString& program, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    // The child's output goes into the test's own, where its log can be read next to a failure.
    // This and the environment have to be set before start().
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(program, {});
  }
  ~Process() {
    // Asks politely first and kills after five seconds, so the destructor can take up to ten.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool started() { return process_.waitForStarted(5000); }

 private:
  QProcess process_;
};

// Starts the extension and the application from `binDir` in private folders and checks that a
// camera client sees the first start's "Hello from Tamberlo".
void expectHelloOnTheCamera(const QString& binDir) {
  QTemporaryDir cameraDir, libraryDir, configDir;
  ASSERT_TRUE(cameraDir.isValid() && libraryDir.isValid() && configDir.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir.path());
  env.insert("TAMBERLO_LIBRARY_DIR", libraryDir.path());
  env.insert("XDG_CONFIG_HOME", configDir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TAMBERLO_LOG", "stderr");
  // No session bus: a Tamberlo running on the desktop must not take this start over.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + configDir.filePath("no-bus"));
  qputenv("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir.path().toUtf8());

  Process extension(binDir + "/tamberlo-camera-extension", env);
  ASSERT_TRUE(extension.started());
  std::optional<cmio::ObjectID> device;
  for (int i = 0; i < 100 && !device; ++i) {
    cmio::resetApplicationConnection();
    device = cmio::findDeviceByUID(camera::kDeviceID);
    if (!device) QTest::qWait(50);
  }
  ASSERT_TRUE(device) << "the extension did not publish its device";

  auto connected = cmio::StreamClient::connect(cameraDir.path().toStdString());
  ASSERT_TRUE(connected) << connected.error().message;
  auto client = std::move(*connected);
  std::mutex mutex;
  media::Frame latest;
  const auto output = cmio::findOutputStream(*device);
  ASSERT_TRUE(output);
  const auto started = client->start(*device, *output, [&](const cmio::StreamClient::Sample& s) {
    std::lock_guard lock(mutex);
    latest = s.sampleBuffer->imageBuffer;
  });
  ASSERT_EQ(cmio::statusOf(started), cmio::ServiceStatus::Ok);

  Process app(binDir + "/tamberlo", env);
  ASSERT_TRUE(app.started());

  auto isCard = [&] {
    std::lock_guard lock(mutex);
    if (!latest) return false;
    const Pixel corner = pixelAt(latest, 2, 2);
    return !(corner.r == 32 && corner.g == 36 && corner.b == 40);
  };
  // QTRY_* would report to QtTest, which this GoogleTest never hears: wait and assert here.
  ASSERT_TRUE(QTest::qWaitFor(isCard, 20000)) << "the camera never showed a card";

  std::lock_guard lock(mutex);
  ASSERT_EQ(latest->width(), 1280);
  for (auto [x, y] : {std::pair{2, 2}, {1277, 2}, {2, 717}, {1277, 717}}) {
    const Pixel p = pixelAt(latest, x, y);
    SCOPED_TRACE(testing::Message() << "corner " << x << "," << y);
    EXPECT_NEAR(p.r, 18, 3);
    EXPECT_NEAR(p.g, 20, 3);
    EXPECT_NEAR(p.b, 26, 3);
  }
  // The caption is white text across the middle of a text card.
  int white = 0;
  for (int y = 330; y < 390; ++y)
    for (int x = 200; x < 1080; x += 2) {
      const Pixel p = pixelAt(latest, x, y);
      if (p.r > 240 && p.g > 240 && p.b > 240) ++white;
    }
  EXPECT_GT(white, 500) << "no white caption in the middle";
  static_cast<void>(client->stop());
}

TEST(EndToEnd, FirstStartShowsHelloFromTamberloOnTheCamera) { expectHelloOnTheCamera(TAMBERLO_BIN_DIR); }

// Runs `program` and returns its standard output; the test fails when it does not exit 0.
QString run(const QString& program, const QStringList& arguments, int timeoutMs = 300000) {
  QProcess process;
  process.start(program, arguments);
  // EXPECT and not ASSERT, because GoogleTest's fatal assertions can be used only in functions
  // that return void. The caller therefore gets whatever output there was, even after a failure.
  EXPECT_TRUE(process.waitForFinished(timeoutMs)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
                                   << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The Debian package, built from this tree, unpacked into a throw-away folder and run from there.
TEST(EndToEnd, DebianPackageInstallsProgramsThatShowHelloFromTamberlo) {
  QTemporaryDir packageDir, unpacked;
  ASSERT_TRUE(packageDir.isValid() && unpacked.isValid());
  run("cpack", {"-G", "DEB", "--config", QString(TAMBERLO_BUILD_DIR) + "/CPackConfig.cmake", "-B", packageDir.path()});
  const QStringList debs = QDir(packageDir.path()).entryList({"tamberlo_*.deb"}, QDir::Files);
  ASSERT_EQ(debs.size(), 1) << QDir(packageDir.path()).entryList().join(' ').toStdString();
  const QString deb = packageDir.filePath(debs.front());
  const QString arch = run("dpkg", {"--print-architecture"}).trimmed();
  EXPECT_EQ(debs.front(), QString("tamberlo_%1_%2.deb").arg(TAMBERLO_VERSION, arch));

  EXPECT_EQ(run("dpkg-deb", {"-f", deb, "Package"}).trimmed(), "tamberlo");
  EXPECT_EQ(run("dpkg-deb", {"-f", deb, "Version"}).trimmed(), TAMBERLO_VERSION);
  EXPECT_EQ(run("dpkg-deb", {"-f", deb, "Architecture"}).trimmed(), arch);
  const QString depends = run("dpkg-deb", {"-f", deb, "Depends"});
  for (const char* needed : {"libqt6widgets6", "libavcodec", "qt6-qpa-plugins", "fonts-inter"})
    EXPECT_TRUE(depends.contains(needed)) << needed << " missing from: " << depends.toStdString();
  // The loopback device comes with the package: its module recommended, its options and its load
  // at boot shipped.
  EXPECT_TRUE(run("dpkg-deb", {"-f", deb, "Recommends"}).contains("v4l2loopback-dkms"));

  QProcess lintian;
  lintian.start("lintian", {"--fail-on", "error,warning", "--tag-display-limit", "0", deb});
  ASSERT_TRUE(lintian.waitForFinished(300000));
  EXPECT_EQ(lintian.exitCode(), 0) << lintian.readAllStandardOutput().toStdString();

  run("dpkg-deb", {"-x", deb, unpacked.path()});
  for (const char* file : {"usr/lib/systemd/user/tamberlo-camera-extension.service",
                           "usr/share/applications/org.tamberlo.Tamberlo.desktop",
                           "usr/share/tamberlo/help/index.html", "usr/share/doc/tamberlo/copyright"})
    EXPECT_TRUE(QFileInfo::exists(unpacked.filePath(file))) << file;
  // Each program's manual page tells what its --help tells, and bash completes its words.
  for (const char* program : {"tamberlo", "tamberlo-camera", "tamberlo-camera-extension"}) {
    SCOPED_TRACE(program);
    const QString page = unpacked.filePath(QString("usr/share/man/man1/%1.1.gz").arg(program));
    ASSERT_TRUE(QFileInfo::exists(page));
    EXPECT_TRUE(run("sh", {"-c", "zcat \"$0\"", page}).contains("\\-\\-version"));
    EXPECT_TRUE(QFileInfo::exists(unpacked.filePath(QString("usr/share/bash-completion/completions/%1").arg(program))));
  }
  if (QFileInfo::exists("/usr/share/bash-completion/bash_completion")) {
    const QString completion = unpacked.filePath("usr/share/bash-completion/completions/tamberlo-camera");
    const QString said = run("bash", {"-c",
                                      "source /usr/share/bash-completion/bash_completion; source \"$0\"; "
                                      "COMP_WORDS=(tamberlo-camera ''); COMP_CWORD=1; COMP_LINE='tamberlo-camera '; "
                                      "COMP_POINT=${#COMP_LINE}; _tamberlo_camera; echo \"${COMPREPLY[*]}\"",
                                      completion});
    EXPECT_EQ(said.trimmed(), "list watch snapshot feed");
  }
  QFile unit(unpacked.filePath("usr/lib/systemd/user/tamberlo-camera-extension.service"));
  ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
  const QByteArray unitText = unit.readAll();
  for (const char* line : {"\nExecStart=/usr/bin/tamberlo-camera-extension\n", "\nType=notify\n", "\nRestartSec=200ms\n",
                           "\nRestartForceExitStatus=75\n", "\nSuccessExitStatus=75\n"}) {
    EXPECT_TRUE(unitText.contains(line)) << line;
  }
  const QString modprobe = run("cat", {unpacked.filePath("usr/lib/modprobe.d/tamberlo.conf")});
  EXPECT_TRUE(modprobe.contains("\noptions v4l2loopback exclusive_caps=1 card_label=Tamberlo\n")) << modprobe.toStdString();
  const QString modulesLoad = run("cat", {unpacked.filePath("usr/lib/modules-load.d/tamberlo.conf")});
  EXPECT_TRUE(modulesLoad.contains("\nv4l2loopback\n")) << modulesLoad.toStdString();
  // No maintainer script: an upgrade never restarts the user units of people logged in (the
  // running extension hands over by itself once no call reads the camera).
  QTemporaryDir control;
  ASSERT_TRUE(control.isValid());
  run("dpkg-deb", {"-e", deb, control.path()});
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
    EXPECT_FALSE(QFileInfo::exists(control.filePath(script))) << script;
  expectHelloOnTheCamera(unpacked.filePath("usr/bin"));
}

}  // namespace

int main(int argc, char** argv) {
  // QProcess and QTest's waiting need an application object for their events. The core variant
  // does without a display.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
