// Figures for a Tamberlo under stress, against a private session bus, the real extension and the
// real `tamberlo` (offscreen). Run from build/bin (it starts the programs beside it).
//
//   bench_stress flood [seconds] [calls per second]   (default 30 s at 1,000 calls a second)
//     A steady stream of asynchronous D-Bus calls (SetCaption, Fade, Cut, LoadCard, TakeCard in
//     turn), sent without waiting for answers. Prints the median and 99th percentile answer time,
//     the largest resident memory of tamberlo, and how long `tamberlo --status` took meanwhile.
//
//   bench_stress stall [seconds]   (default 60 s)
//     The extension is stopped (SIGSTOP) before tamberlo starts, so every connect and retry of
//     the feeder meets a camera service that never answers. Prints how long D-Bus property reads
//     and `tamberlo --status` took meanwhile: they wait for the main thread.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include "bench/support/camera_bench_support.h"

using namespace tamberlo;
using bench::percentile;

namespace {

constexpr const char* kService = "org.tamberlo.Tamberlo";
constexpr const char* kPath = "/org/tamberlo/Tamberlo";

// Resident memory of a process in MB, from /proc; 0 when it cannot be read.
double residentMb(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

// How long `tamberlo --status` takes, in ms; -1 when it fails.
double statusMs(const QProcessEnvironment& env) {
  QElapsedTimer clock;
  clock.start();
  QProcess status;
  status.setProcessEnvironment(env);
  status.start(QCoreApplication::applicationDirPath() + "/tamberlo", {"--status"});
  if (!status.waitForFinished(30000) || status.exitCode() != 0) return -1;
  return clock.nsecsElapsed() / 1e6;
}

struct Setup {
  QTemporaryDir work;
  QString address;
  QProcess bus, extension, tamberlo;
  QProcessEnvironment env;

  bool start(bool stopExtensionFirst) {
    address = "unix:path=" + work.filePath("bus");
    bus.start("dbus-daemon", {"--session", "--nofork", "--address=" + address});
    QTest::qWaitFor([&] { return QFile::exists(work.filePath("bus")); }, 5000);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    bench::startExtension(extension, work.filePath("camera"));
    if (stopExtensionFirst) ::kill(static_cast<pid_t>(extension.processId()), SIGSTOP);
    env = QProcessEnvironment::systemEnvironment();
    env.insert("TAMBERLO_LIBRARY_DIR", work.filePath("library"));
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tamberlo.setProcessEnvironment(env);
    tamberlo.start(QCoreApplication::applicationDirPath() + "/tamberlo", {});
    QDBusConnection connection = QDBusConnection::connectToBus(address, "setup");
    QDBusInterface props(kService, kPath, "org.freedesktop.DBus.Properties", connection);
    return QTest::qWaitFor(
        [&] {
          const QDBusReply<QDBusVariant> count = props.call("Get", kService, "CardCount");
          return count.isValid() && count.value().variant().toInt() > 2;
        },
        30000);
  }

  ~Setup() {
    ::kill(static_cast<pid_t>(extension.processId()), SIGCONT);
    tamberlo.terminate();
    if (!tamberlo.waitForFinished(5000)) tamberlo.kill();
    extension.kill();
    extension.waitForFinished(5000);
    bus.kill();
    bus.waitForFinished(5000);
  }
};

int flood(int seconds, int rate) {
  Setup setup;
  if (!setup.start(false)) {
    std::printf("flood: tamberlo did not come up\n");
    return 1;
  }
  QTest::qWait(1000);
  QDBusConnection connection = QDBusConnection::connectToBus(setup.address, "flood");
  std::vector<double> answers;
  std::vector<double> statuses;
  double largestMb = residentMb(setup.tamberlo.processId());
  int sent = 0, answered = 0, failed = 0;
  QElapsedTimer clock;
  clock.start();
  const auto call = [&](int i) {
    QDBusMessage message;
    const auto method = [&](const char* name) {
      return QDBusMessage::createMethodCall(kService, kPath, kService, name);
    };
    switch (i % 6) {
      case 0: message = method("SetCaption") << QString("Caption number %1 of the flood").arg(i); break;
      case 1: message = method("Fade"); break;
      case 2: message = method("LoadCard") << 1 + (i / 6) % 3; break;
      case 3: message = method("Cut"); break;
      case 4: message = method("TakeCard") << 1 + (i / 6) % 3 << bool(i % 4 == 0); break;
      default: message = method("SetCaption") << QString("Another caption %1").arg(i); break;
    }
    const double sentAt = clock.nsecsElapsed() / 1e6;
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, 120000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, watcher, sentAt] {
      answers.push_back(clock.nsecsElapsed() / 1e6 - sentAt);
      ++answered;
      // Refusals (nothing to switch to) are answers too; a time-out or a lost reply is not.
      if (watcher->isError() && watcher->error().type() != QDBusError::Other) ++failed;
      watcher->deleteLater();
    });
    ++sent;
  };
  QTimer sender;
  sender.setTimerType(Qt::PreciseTimer);
  QObject::connect(&sender, &QTimer::timeout, [&] {
    const int due = static_cast<int>(clock.elapsed() * rate / 1000);
    while (sent < due && sent < seconds * rate) call(sent);
  });
  sender.start(1);
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout,
                   [&] { largestMb = std::max(largestMb, residentMb(setup.tamberlo.processId())); });
  sampler.start(200);
  // --status every second, from a process of its own, while the flood goes on.
  while (clock.elapsed() < seconds * 1000) {
    QTest::qWait(1000);
    statuses.push_back(statusMs(setup.env));
  }
  sender.stop();
  QTest::qWaitFor([&] { return answered == sent; }, 120000);
  sampler.stop();
  largestMb = std::max(largestMb, residentMb(setup.tamberlo.processId()));
  int statusFailures = 0;
  for (double s : statuses) statusFailures += s < 0;
  std::printf("flood: %d calls in %d s (%d a second), %d answered, %d failed\n", sent, seconds, rate, answered, failed);
  std::printf("flood: answer time median %.1f ms, p99 %.1f ms, largest %.1f ms\n", percentile(answers, 0.5),
              percentile(answers, 0.99), percentile(answers, 1.0));
  std::printf("flood: tamberlo resident memory at most %.0f MB\n", largestMb);
  std::printf("flood: tamberlo --status median %.1f ms, largest %.1f ms, %d failed of %zu\n",
              percentile(statuses, 0.5), percentile(statuses, 1.0), statusFailures, statuses.size());
  return 0;
}

int stall(int seconds) {
  Setup setup;
  if (!setup.start(true)) {
    std::printf("stall: tamberlo did not come up while the extension was stopped\n");
    return 1;
  }
  QDBusConnection connection = QDBusConnection::connectToBus(setup.address, "stall");
  QDBusInterface props(kService, kPath, "org.freedesktop.DBus.Properties", connection);
  std::vector<double> reads, statuses;
  QString camera;
  QElapsedTimer clock;
  clock.start();
  int n = 0;
  while (clock.elapsed() < seconds * 1000) {
    QElapsedTimer one;
    one.start();
    const QDBusReply<QDBusVariant> status = props.call("Get", kService, "CameraStatus");
    reads.push_back(one.nsecsElapsed() / 1e6);
    if (status.isValid()) camera = status.value().variant().toString();
    if (++n % 10 == 0) statuses.push_back(statusMs(setup.env));
    QTest::qWait(100);
  }
  std::printf("stall: extension stopped for %d s; camera status at the end: %s\n", seconds, qPrintable(camera));
  std::printf("stall: D-Bus property read median %.1f ms, p99 %.1f ms, largest %.1f ms (%zu reads)\n",
              percentile(reads, 0.5), percentile(reads, 0.99), percentile(reads, 1.0), reads.size());
  std::printf("stall: tamberlo --status median %.1f ms, largest %.1f ms (%zu runs)\n", percentile(statuses, 0.5),
              percentile(statuses, 1.0), statuses.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1, "flood");
  if (mode == "stall") return stall(args.value(2, "60").toInt());
  if (mode == "flood") return flood(args.value(2, "30").toInt(), args.value(3, "1000").toInt());
  std::printf("usage: bench_stress flood [seconds] [calls per second] | stall [seconds]\n");
  return 2;
}
