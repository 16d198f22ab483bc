// Figures for remote control, against a private session bus, the real extension and the real
// `tamberlo` (offscreen):
//   - `tamberlo --cut` from process start to the new picture at a camera client;
//   - a D-Bus Cut from an already-connected client to the new picture at a camera client;
//   - property reads answered while one Open of 100 large pictures is checked (goal: 50 ms).
// Each Cut at a random phase of the camera's 30 Hz tick (median, p90, p99, max); reads as median
// and 99th percentile; run from build/bin (it starts the programs beside it).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <algorithm>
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

// One Open of 100 copies of a large PNG (every pixel is decoded to check it) while property
// reads go one after another: the reads' delays in ms, and the Open's own duration. False when
// the Open failed or no read was answered while it ran: then nothing was measured.
bool readsDuringOpen(QDBusConnection& connection, const QString& picture, std::vector<double>& delays,
                     double& openMs) {
  QDBusMessage open = QDBusMessage::createMethodCall("org.tamberlo.Tamberlo", "/org/tamberlo/Tamberlo",
                                                     "org.freedesktop.Application", "Open");
  open << QStringList(100, QUrl::fromLocalFile(picture).toString()) << QVariantMap();
  QDBusInterface props("org.tamberlo.Tamberlo", "/org/tamberlo/Tamberlo", "org.freedesktop.DBus.Properties",
                       connection);
  QElapsedTimer clock;
  clock.start();
  QDBusPendingCallWatcher watcher(connection.asyncCall(open, 120000));
  bool done = false;
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] {
    done = true;
    openMs = clock.nsecsElapsed() / 1e6;
  });
  size_t during = 0;
  while (!done && clock.elapsed() < 120000) {
    const double asked = clock.nsecsElapsed() / 1e6;
    const QDBusReply<QDBusVariant> count = props.call("Get", "org.tamberlo.Tamberlo", "CardCount");
    if (!count.isValid()) return false;
    if (!done) {
      delays.push_back(clock.nsecsElapsed() / 1e6 - asked);
      ++during;
    }
    QCoreApplication::processEvents();
    QTest::qWait(5);
  }
  return done && !watcher.isError() && during > 0;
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

  QImage large(3600, 2400, QImage::Format_RGB32);
  for (int y = 0; y < large.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(large.scanLine(y));
    for (int x = 0; x < large.width(); ++x) row[x] = qRgb(x / 16, y / 10, 128);
  }
  const QString picture = work.filePath("large.png");
  large.save(picture, "PNG", 0);
  std::vector<double> reads, worst, opens;
  for (int round = 0; round < 3; ++round) {
    std::vector<double> delays;
    double openMs = 0;
    if (!readsDuringOpen(connection, picture, delays, openMs)) {
      bench::fail("remote: the Open of 100 pictures failed or no property read was answered while it ran");
    }
    reads.insert(reads.end(), delays.begin(), delays.end());
    worst.push_back(*std::max_element(delays.begin(), delays.end()));
    opens.push_back(openMs);
  }
  std::printf("Property reads while one Open of 100 large pictures is checked: median %.1f ms, p99 %.1f ms, "
              "slowest per Open (median of 3) %.1f ms (goal 50 ms); the Open took %.0f ms (median; %zu reads)\n",
              percentile(reads, 0.5), percentile(reads, 0.99), percentile(worst, 0.5), percentile(opens, 0.5),
              reads.size());

  tamberlo.terminate();
  tamberlo.waitForFinished(5000);
  extension.kill();
  extension.waitForFinished(5000);
  bus.kill();
  bus.waitForFinished(5000);
  return 0;
}
