// Figures for remote control, against a private session bus, the real extension and the real
// `tamberlo` (offscreen):
//   - `tamberlo --cut` from process start to the new picture at a camera client;
//   - a D-Bus Cut from an already-connected client to the new picture at a camera client.
// Each Cut at a random phase of the camera's 30 Hz tick; median, p90, p99 and max; run from build/bin (it starts the programs beside it).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "bench/support/camera_bench_support.h"
#include "bench/support/change_watcher.h"

using namespace tamberlo;
using bench::nowMs;
using bench::percentile;

namespace {

// Waits for the first picture change after `start`; its delay in ms, or -1.
double changeAfter(bench::ChangeWatcher& watcher, double start) {
  std::vector<double> changes;
  QTest::qWaitFor([&] { return !(changes = watcher.changesSince(start)).empty(); }, 3000);
  return changes.empty() ? -1 : changes.front() - start;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir work;
  const QString address = "unix:path=" + work.filePath("bus");
  QProcess bus;
  bus.start("dbus-daemon", {"--session", "--nofork", "--address=" + address});
  QTest::qWaitFor([&] { return QFile::exists(work.filePath("bus")); }, 5000);
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

  QProcess extension;
  bench::startExtension(extension, work.filePath("camera"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMBERLO_LIBRARY_DIR", work.filePath("library"));
  env.insert("XDG_CONFIG_HOME", work.filePath("config"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess tamberlo;
  tamberlo.setProcessEnvironment(env);
  tamberlo.start(QCoreApplication::applicationDirPath() + "/tamberlo", {});

  QDBusConnection connection = QDBusConnection::connectToBus(address, "bench");
  QDBusInterface control("org.tamberlo.Tamberlo", "/org/tamberlo/Tamberlo", "org.tamberlo.Tamberlo", connection);
  QDBusInterface props("org.tamberlo.Tamberlo", "/org/tamberlo/Tamberlo", "org.freedesktop.DBus.Properties",
                       connection);
  const bool up = QTest::qWaitFor(
      [&] {
        const QDBusReply<QDBusVariant> count = props.call("Get", "org.tamberlo.Tamberlo", "CardCount");
        return count.isValid() && count.value().variant().toInt() > 2;
      },
      30000);
  QTest::qWait(1000);  // the feed connects once the window is up
  bench::ChangeWatcher watcher(work.filePath("camera"));
  if (!up || !watcher.ok()) {
    bench::fail("remote: tamberlo or the camera did not come up");
  }

  std::vector<double> command, dbus;
  constexpr int kCuts = 100;
  for (int i = 0; i < kCuts; ++i) {
    // Cards 1 and 2 take turns on air, so every Cut changes the picture; the two ways take turns
    // in pairs, so each way cuts to both cards.
    const bool useCommand = (i / 2) % 2 == 0;
    control.call("LoadCard", 1 + i % 2);
    bench::spinToRandomPhase(150);
    const double start = nowMs();
    if (useCommand) {
      QProcess cut;
      cut.setProcessEnvironment(env);
      cut.start(QCoreApplication::applicationDirPath() + "/tamberlo", {"--cut"});
      const double delay = changeAfter(watcher, start);
      cut.waitForFinished(5000);
      if (delay >= 0) command.push_back(delay);
    } else {
      control.call("Cut");
      const double delay = changeAfter(watcher, start);
      if (delay >= 0) dbus.push_back(delay);
    }
  }
  if (command.size() + dbus.size() < kCuts)
    bench::fail("remote: only %zu of %d Cuts changed the picture at the client", command.size() + dbus.size(), kCuts);
  std::printf("tamberlo --cut, process start to the new picture at a client: %s\n", bench::distribution(command).c_str());
  std::printf("D-Bus Cut from a connected client to the new picture at a client: %s\n", bench::distribution(dbus).c_str());
  tamberlo.terminate();
  tamberlo.waitForFinished(5000);
  extension.kill();
  extension.waitForFinished(5000);
  bus.kill();
  bus.waitForFinished(5000);
  return 0;
}
