// The installer against a stand-in systemctl (first on PATH; it records its calls and answers
// as each test tells it) and a private XDG_CONFIG_HOME; one case against the real systemctl
// with no user session to reach.
#include "app/camera/extension_installer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTest>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/client/stream_client.h"
#include "shared/camera_identity.h"
#include "tests/support/extension_under_qt.h"

#include <atomic>

#include <cstdio>

#include <functional>
#include <optional>

using tamberlo::camera::ExtensionInstaller;

// Readable failures: GoogleTest finds this for QString and QStringList elements.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The text is used twice: as the last word of the expected systemctl calls and as the file name
// that unitPath() and linkPath() build on, so the two cannot drift apart.
const QString kUnit = QStringLiteral("tamberlo-camera-extension.service");
const QString kRequestingInstall = QStringLiteral("Requesting install\u2026");
const QString kRequestingRemoval = QStringLiteral("Requesting removal\u2026");
const QString kDone = QStringLiteral("Done");
const QString kAfterRestart = QStringLiteral("Will finish after a restart");
const QString kNoSession = QStringLiteral("No systemd user session: start the camera with tamberlo-camera-extension");
// It starts with a space because it is appended to a sentence that already ends in a full stop.
// Its "systemctl --user status" part is also what isTerminal() recognises a failure by, so
// rewording it here means rewording it there.
const QString kInstallNextStep = QStringLiteral(
    " Start the camera with tamberlo-camera-extension, or see systemctl --user status tamberlo-camera-extension");
const QString kUpdateWhenIdle = QStringLiteral("The camera will update when no call uses it");
const QString kStopWhenIdle = QStringLiteral("The camera will stop when no call uses it");
const QString kShowCall = QStringLiteral("--user show --property=MainPID --property=StatusText ") + kUnit;
// The signal tells the two requests apart: SIGUSR1 asks for an update, SIGUSR2 below for a stop.
// The option naming it is the fourth word of the call, and the on-kill script of
// InstallerWithRealExtension picks it out by that position.
const QString kUpdateCall = QStringLiteral("--user kill --kill-whom=main --signal=SIGUSR1 ") + kUnit;
const QString kStopCall = QStringLiteral("--user kill --kill-whom=main --signal=SIGUSR2 ") + kUnit;
// Installing with no extension running: the service is started.
const QString kInstallCalls[] = {QStringLiteral("--user show-environment"), QStringLiteral("--user daemon-reload"),
                                 QStringLiteral("--user enable ") + kUnit, kShowCall,
                                 QStringLiteral("--user start ") + kUnit};

// The stand-in: one line per call in `calls`; answers from `answer-<verb>` (or `answer-all`):
// the exit status on the first line, what it says on stderr after it; `stdout-<verb>` is
// printed on standard output; `on-<verb>` is run as a shell script first (as a signal would
// change what `show` says next).
const char* kStandIn = R"sh(#!/bin/sh
dir='%1'
printf '%s\n' "$*" >> "$dir/calls"
if [ -f "$dir/on-$2" ]; then sh "$dir/on-$2" "$@"; fi
if [ -f "$dir/stdout-$2" ]; then cat "$dir/stdout-$2"; fi
for answer in "$dir/answer-all" "$dir/answer-$2"; do
  if [ -f "$answer" ]; then
    sed 1d "$answer" >&2
    exit "$(head -n 1 "$answer")"
  fi
done
exit 0
)sh";

// Truncating makes a second write replace the first answer completely, which the tests rely on
// when they change what `show` says between cases. The file is closed when this returns, so a
// script written here can be run straight away.
bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
  if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
  return true;
}

// A file that is missing or cannot be opened reads as empty text. That is how calls() comes to be
// an empty list when systemctl was not run at all.
QString readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Tells the statuses that end a wait from those in between, such as "Requesting install…" or
// "Replacing 1.0.9 with 1.2.3…". Failures have varying text, so they are known by the advice they
// contain. The two "when no call uses it" statuses end the wait as well, although the installer
// may still move on to Done later. A new final status has to be added here, or statusesOf() runs
// into its time limit.
bool isTerminal(const QString& status) {
  return status == kDone || status == kAfterRestart || status == kNoSession || status == kUpdateWhenIdle ||
         status == kStopWhenIdle ||
         status.contains(QLatin1String("systemctl --user status")) || status.startsWith(QLatin1String("Finished ("));
}

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
 public:
  // The old value is read before the change. An unset variable is kept as nullopt, apart from one
  // set to an empty value, so the destructor can put back either state. The name is stored as a
  // bare pointer and must outlive the object; string literals do.
  ScopedEnv(const char* name, const std::optional<QByteArray>& value)
      : name_(name), saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
    value ? qputenv(name, *value) : qunsetenv(name);
  }
  ~ScopedEnv() { saved_ ? qputenv(name_, *saved_) : qunsetenv(name_); }

 private:
  const char* name_;
  std::optional<QByteArray> saved_;
};

class ExtensionInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("program")));
    // arg() puts the folder in place of %1, the one numbered marker in the script. The '%s\n' of
    // its printf has no digit after the percent sign and passes through unchanged.
    ASSERT_TRUE(writeFile(path("bin/systemctl"), QString::fromLatin1(kStandIn).arg(dir_.path()).toUtf8(), true));
    ASSERT_TRUE(writeFile(program_, "#!/bin/sh\nexit 0\n", true));
    path_.emplace("PATH", (path("bin") + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    config_.emplace("XDG_CONFIG_HOME", path("config").toUtf8());
    installer_.setExtensionExecutable(program_);
    installer_.setExtensionVersion(QStringLiteral("1.2.3"));
  }

  QString path(const QString& relative) const { return dir_.filePath(relative); }
  QString unitPath() const { return path(QStringLiteral("config/systemd/user/") + kUnit); }
  QString linkPath() const { return path(QStringLiteral("config/systemd/user/default.target.wants/") + kUnit); }

  void answer(const QString& verb, int status, const QByteArray& says = {}) {
    ASSERT_TRUE(writeFile(path(QStringLiteral("answer-") + verb), QByteArray::number(status) + '\n' + says + '\n'));
  }

  QStringList calls() const { return readFile(path(QStringLiteral("calls"))).split('\n', Qt::SkipEmptyParts); }
  void forgetCalls() { QFile::remove(path(QStringLiteral("calls"))); }

  // Every status the action leads to, up to the request's last answer.
  QStringList statusesOf(const std::function<void()>& action) {
    // The spy has to exist before the action runs, since the first status may be sent from within
    // the call itself and would otherwise be missing from the list.
    QSignalSpy spy(&installer_, &ExtensionInstaller::statusChanged);
    action();
    // The wait runs the event loop in steps of at most 100 ms, so an installer that never finishes
    // fails the comparison after about 30 seconds instead of hanging. The action must have
    // replaced an earlier final status by the time it returns; otherwise the second request of a
    // test would end the wait at once.
    QDeadlineTimer deadline(30000);
    while (!isTerminal(installer_.status().english()) && !deadline.hasExpired()) spy.wait(100);
    QStringList statuses;
    for (const QList<QVariant>& arguments : spy) statuses << arguments.at(0).toString();
    // The property and the last signal must agree, or a window that reads the property would
    // differ from one that follows the signal. With no signal at all the index is -1, for which
    // value() gives an empty string.
    EXPECT_EQ(installer_.property("status").toString(), statuses.value(statuses.size() - 1));
    return statuses;
  }

  QStringList install() { return statusesOf([this] { installer_.install(); }); }
  QStringList remove() { return statusesOf([this] { installer_.remove(); }); }

  // The order of these fields matters. program_ is computed from dir_, so dir_ comes first.
  // Destruction runs backwards: the installer goes while the private environment is still in
  // force, then the variables are restored, and the folder is deleted last.
  QTemporaryDir dir_;
  QString program_ = dir_.filePath(QStringLiteral("program/tamberlo-camera-extension"));
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> config_;
  ExtensionInstaller installer_;
};

TEST_F(ExtensionInstallerTest, StartsUnchecked) {
  EXPECT_EQ(ExtensionInstaller().status().english(), QStringLiteral("Not checked"));
}

TEST_F(ExtensionInstallerTest, InstallWritesEnablesAndStartsTheUnit) {
  // The whole list is compared, so this also proves that a first install shows no "Replacing"
  // status.
  EXPECT_EQ(install(), QStringList({kRequestingInstall, kDone}));
  // The order is part of the contract: the session is checked before anything else, the manager
  // rereads its units before one is enabled, and `show` is asked before `start` to learn whether
  // an extension is already running.
  EXPECT_EQ(calls(), QStringList(std::begin(kInstallCalls), std::end(kInstallCalls)));

  const QString unit = readFile(unitPath());
  // The line breaks on both sides make this match a complete line, so "Restart=" below cannot be
  // satisfied by "RestartSec=", nor a path by a longer one that begins the same way.
  EXPECT_TRUE(unit.contains(QStringLiteral("\nExecStart=\"%1\"\n").arg(program_))) << unit.toStdString();
  // A crash comes back within a second; a hand-over (exit status 75) is restarted and no failure.
  for (const char* line : {"\nType=notify\n", "\nRestart=on-failure\n", "\nRestartSec=200ms\n",
                           "\nRestartForceExitStatus=75\n", "\nSuccessExitStatus=75\n"}) {
    EXPECT_TRUE(unit.contains(QLatin1String(line))) << line << unit.toStdString();
  }
  EXPECT_TRUE(unit.contains(QLatin1String("\nLimitNOFILE=8192\n"))) << unit.toStdString();
  EXPECT_TRUE(unit.contains(QLatin1String("\nX-Tamberlo-Version=1.2.3\n"))) << unit.toStdString();
  EXPECT_TRUE(unit.contains(QLatin1String("\nWantedBy=default.target\n"))) << unit.toStdString();
}

TEST_F(ExtensionInstallerTest, InstallOverAnInstalledVersionNamesBoth) {
  struct Case {
    QString installed;
    QString replacing;
  };
  // The first row installs the same version over itself: the status still names both, so an equal
  // version is not passed over in silence.
  const Case cases[] = {
      {QStringLiteral("1.2.3"), QStringLiteral("Replacing 1.2.3 with 1.2.3\u2026")},
      {QStringLiteral("1.0.9"), QStringLiteral("Replacing 1.0.9 with 1.2.3\u2026")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed.toStdString());
    // Without a unit left from the row before, the install of the older version counts as a first
    // one, and its second status is Done rather than "Replacing". The install after it is the one
    // under test.
    QDir(path(QStringLiteral("config"))).removeRecursively();
    installer_.setExtensionVersion(c.installed);
    ASSERT_EQ(install().value(1), kDone);
    forgetCalls();

    installer_.setExtensionVersion(QStringLiteral("1.2.3"));
    EXPECT_EQ(install(), QStringList({kRequestingInstall, c.replacing, kDone}));
    EXPECT_EQ(calls(), QStringList(std::begin(kInstallCalls), std::end(kInstallCalls)));
    EXPECT_TRUE(readFile(unitPath()).contains(QLatin1String("\nX-Tamberlo-Version=1.2.3\n")));
  }
}

// Applications reading the camera lose it when the extension restarts, so Install never restarts
// or stops a running extension: one whose unit or program changed (or that waits to stop after a
// removal) is asked to update once idle, and the status says whether it did so now or waits.
TEST_F(ExtensionInstallerTest, InstallNeverRestartsARunningExtensionAndAsksAnOutdatedOneToUpdateWhenIdle) {
  // A real program, so that the running process's executable is the program file itself.
  const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
  ASSERT_FALSE(sleep.isEmpty());
  // Puts a new file in the program's place while the old one may be running. The copy is made
  // under another name because QFile::copy() does not overwrite and a running program cannot be
  // opened for writing. The rename then swaps it in one step; the running process keeps the old
  // file, so its executable is no longer the file at program_.
  auto installProgram = [&] {
    const QString next = program_ + QStringLiteral(".new");
    QFile::remove(next);
    return QFile::copy(sleep, next) && ::rename(QFile::encodeName(next).constData(), QFile::encodeName(program_).constData()) == 0;
  };
  ASSERT_TRUE(installProgram());
  ASSERT_EQ(install().value(1), kDone);
  QProcess running;
  // The process has to live through all the cases below, since they report its number as MainPID.
  // Its 30 seconds are a limit in case the test ends early; normally it is killed at the end.
  running.start(program_, {QStringLiteral("30")});
  ASSERT_TRUE(running.waitForStarted());
  const QByteArray pid = QByteArray::number(running.processId());
  // Writes the two lines that kShowCall asks for. A MainPID of 0 is systemd's way of saying that
  // no process runs.
  auto serviceSays = [this](const QByteArray& mainPid, const char* status) {
    return writeFile(path(QStringLiteral("stdout-show")), "MainPID=" + mainPid + "\nStatusText=" + status + "\n");
  };
  // What the signal leads to: the extension gone at once (no reader), or saying that it waits.
  auto afterSignal = [this](const char* showAnswer) {
    return writeFile(path(QStringLiteral("on-kill")),
                     QByteArray("printf '") + showAnswer + "' > '" + path(QStringLiteral("stdout-show")).toUtf8() + "'\n");
  };
  const QByteArray waiting = QByteArray("MainPID=") + pid + "\\nStatusText=Updating once no application reads the camera\\n";

  struct Case {
    const char* name;
    std::function<bool()> arrange;
    QString lastCall;
    QString status;
  };
  // The rows build on each other and cannot be shuffled freely. The first three need the running
  // process to be the program as installed, which ends with the first installProgram() among the
  // rows. The versions 2.0.0 and 2.1.0 differ from each other so that each of those rows really
  // changes the unit.
  const Case cases[] = {
      {"nothing changed, running", [&] { return serviceSays(pid, "Serving the camera"); },
       QStringLiteral("--user start ") + kUnit, kDone},
      {"nothing changed, not running", [&] { return serviceSays("0", ""); }, QStringLiteral("--user start ") + kUnit,
       kDone},
      {"systemctl cannot say", [this] { return QFile::remove(path(QStringLiteral("stdout-show"))); },
       QStringLiteral("--user start ") + kUnit, kDone},
      {"a new build of the program, nobody reads", [&] {
         return serviceSays(pid, "Serving the camera") && afterSignal("MainPID=0\\n") && installProgram();
       }, kShowCall, kDone},
      {"a new build of the program, a call reads", [&] {
         return serviceSays(pid, "Serving the camera") && afterSignal(waiting.constData()) && installProgram();
       }, kShowCall, kUpdateWhenIdle},
      {"a new version in the unit, a call reads", [&] {
         installer_.setExtensionVersion(QStringLiteral("2.0.0"));
         return serviceSays(pid, "Serving the camera") && afterSignal(waiting.constData());
       }, kShowCall, kUpdateWhenIdle},
      // Started under an older unit, it has no way to say that it waits: still there after the
      // signal, it waits.
      {"a new version in the unit, the extension says nothing", [&] {
         installer_.setExtensionVersion(QStringLiteral("2.1.0"));
         return serviceSays(pid, "");
       }, kShowCall, kUpdateWhenIdle},
      {"waiting to stop after a removal", [&] {
         return serviceSays(pid, "Stopping once no application reads the camera") && afterSignal(waiting.constData());
       }, kShowCall, kUpdateWhenIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script left from the row before would change the answer after the signal. The row where
    // the extension says nothing depends on its absence: `show` then gives the same process before
    // and after.
    QFile::remove(path(QStringLiteral("on-kill")));
    ASSERT_TRUE(c.arrange());
    forgetCalls();
    EXPECT_EQ(install().last(), c.status);
    const QStringList made = calls();
    // The last call shows which way the installer went. With nothing to update it ends in `start`,
    // which does nothing to a service that is already running; after a signal it ends in another
    // `show`, whose answer decides between Done and waiting.
    EXPECT_EQ(made.value(made.size() - 1), c.lastCall);
    EXPECT_EQ(made.value(2), QStringLiteral("--user enable ") + kUnit);
    EXPECT_EQ(made.contains(kUpdateCall), c.lastCall == kShowCall);
    for (const QString& call : made) {
      EXPECT_FALSE(call.startsWith(QLatin1String("--user restart")) || call.startsWith(QLatin1String("--user stop")))
          << call.toStdString();
    }
  }
  running.kill();
  running.waitForFinished();
}

// Without a user service manager nothing would start the camera: Install says so, with what to
// do instead, and leaves nothing behind.
TEST_F(ExtensionInstallerTest, NoUserSessionSaysSoAndLeavesNothingBehind) {
  // Every verb now fails, yet one call is expected: the failed show-environment ends the request
  // before the unit is written, so there is nothing to undo.
  answer(QStringLiteral("all"), 1, "Failed to connect to bus: No medium found");
  EXPECT_EQ(install(), QStringList({kRequestingInstall, kNoSession}));
  EXPECT_FALSE(QFileInfo::exists(unitPath()));
  // isSymLink() is used because exists() follows the link and would report a dangling one as
  // absent.
  EXPECT_FALSE(QFileInfo(linkPath()).isSymLink());
  EXPECT_EQ(calls(), QStringList({QStringLiteral("--user show-environment")}));
}

// The real systemctl, with a runtime folder that holds no bus and no manager socket.
TEST_F(ExtensionInstallerTest, RealSystemctlWithoutSessionSaysSoAndLeavesNothingBehind) {
  path_.reset();
  if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty()) GTEST_SKIP() << "no systemctl";
  ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("runtime")));
  QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ScopedEnv runtime("XDG_RUNTIME_DIR", path(QStringLiteral("runtime")).toUtf8());
  // Both ways to a session are closed: the runtime folder is empty, and with this variable unset
  // the address of the developer's own bus cannot be used instead.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

  EXPECT_EQ(install(), QStringList({kRequestingInstall, kNoSession}));
  EXPECT_FALSE(QFileInfo::exists(unitPath()));
  EXPECT_FALSE(QFileInfo(linkPath()).isSymLink());
}

TEST_F(ExtensionInstallerTest, FailuresArePlainWordsWithWhatToDoNext) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString status;
  };
  // Each status is the reason, then a full stop, then the advice. The row with place markers
  // guards against filling in text by repeated arg() calls, where a %1 in systemctl's own words
  // would be taken for a marker. The silent row shows that the exit status stands in when stderr
  // holds no words.
  const Case cases[] = {
      {"systemctl refuses to enable", [this] { answer(QStringLiteral("enable"), 1, "Failed to enable unit: Access denied"); },
       QStringLiteral("systemd would not enable the camera service: Failed to enable unit: Access denied.") +
           kInstallNextStep},
      {"systemctl's output holds place markers",
       [this] { answer(QStringLiteral("enable"), 1, "Unit %1 %2 %3 refused 100%"); },
       QStringLiteral("systemd would not enable the camera service: Unit %1 %2 %3 refused 100%.") + kInstallNextStep},
      {"systemctl refuses to start, silently", [this] { answer(QStringLiteral("start"), 4); },
       QStringLiteral("systemd would not start the camera service: exit status 4.") + kInstallNextStep},
      {"folder cannot be made",
       [this] {
         QDir().mkpath(path(QStringLiteral("config")));
         // A plain file where a folder is needed makes creating config/systemd/user fail with "Not
         // a directory", whatever rights the test runs with.
         writeFile(path(QStringLiteral("config/systemd")), "not a folder");
       },
       QStringLiteral("Could not create the folder %1: Not a directory.").arg(path(QStringLiteral("config/systemd/user"))) +
           kInstallNextStep},
      {"program path systemd would refuse",
       [this] {
         // The file exists and can be run, so the quotation marks in its name are the one reason
         // left for refusing it.
         writeFile(path(QStringLiteral("program/say\"cheese\"")), "#!/bin/sh\n", true);
         installer_.setExtensionExecutable(path(QStringLiteral("program/say\"cheese\"")));
       },
       QStringLiteral("The program %1 or the version 1.2.3 cannot be written into a unit file.")
               .arg(path(QStringLiteral("program/say\"cheese\""))) +
           kInstallNextStep},
      {"program missing", [this] { installer_.setExtensionExecutable(path(QStringLiteral("program/none"))); },
       QStringLiteral("The extension's program %1 is missing or cannot be run.").arg(path(QStringLiteral("program/none"))) +
           kInstallNextStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the unit and also the plain file that one row puts at config/systemd. With no unit
    // present, exactly two statuses are expected in every row.
    QDir(path(QStringLiteral("config"))).removeRecursively();
    QFile::remove(path(QStringLiteral("answer-enable")));
    QFile::remove(path(QStringLiteral("answer-start")));
    installer_.setExtensionExecutable(program_);
    c.arrange();
    EXPECT_EQ(install(), QStringList({kRequestingInstall, c.status}));
  }
}

// Removal disables the unit at once and never stops an extension that a call reads: it is asked to
// stop once idle.
TEST_F(ExtensionInstallerTest, RemoveDisablesAsksARunningExtensionToStopWhenIdleAndDeletes) {
  auto running = [this](const char* afterSignal) {
    writeFile(path(QStringLiteral("stdout-show")), "MainPID=4242\nStatusText=Serving the camera\n");
    writeFile(path(QStringLiteral("on-kill")), QByteArray("printf '") + afterSignal + "' > '" +
                                                   path(QStringLiteral("stdout-show")).toUtf8() + "'\n");
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString status;
    bool filesGone;
    bool signalled = false;
  };
  // An unreachable manager does not hold up the removal: the files go and the rest is left to a
  // restart. A refused disable keeps both files. That row has to stay last, because the install at
  // the top of the loop expects no unit from the row before and would otherwise report
  // "Replacing".
  const Case cases[] = {
      {"not running", [] {}, kDone, true},
      {"running, nobody reads", [&] { running("MainPID=0\\n"); }, kDone, true, true},
      {"running, a call reads",
       [&] { running("MainPID=4242\\nStatusText=Stopping once no application reads the camera\\n"); },
       kStopWhenIdle, true, true},
      {"manager unreachable", [this] { answer(QStringLiteral("all"), 1, "Failed to connect to bus: No medium found"); },
       kAfterRestart, true},
      {"disable refused", [this] { answer(QStringLiteral("disable"), 1, "Access denied"); },
       QStringLiteral("systemd would not disable the camera service: Access denied. "
                      "See systemctl --user status tamberlo-camera-extension"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : {"answer-all", "answer-disable", "stdout-show", "on-kill"}) QFile::remove(path(QLatin1String(file)));
    ASSERT_EQ(install().value(1), kDone);
    // The link `systemctl enable` makes, which the stand-in does not.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(linkPath()).path()));
    // QFile::link() does not replace an existing name, so an old link has to go first.
    QFile::remove(linkPath());
    ASSERT_TRUE(QFile::link(unitPath(), linkPath()));
    forgetCalls();

    c.arrange();
    EXPECT_EQ(remove(), QStringList({kRequestingRemoval, c.status}));
    EXPECT_EQ(QFileInfo::exists(unitPath()), !c.filesGone);
    EXPECT_EQ(QFileInfo(linkPath()).isSymLink(), !c.filesGone);
    EXPECT_EQ(calls().value(0), QStringLiteral("--user disable ") + kUnit);
    EXPECT_EQ(calls().contains(kStopCall), c.signalled);
    for (const QString& call : calls()) EXPECT_FALSE(call.startsWith(QLatin1String("--user stop"))) << call.toStdString();
  }
}

TEST_F(ExtensionInstallerTest, APackagedUnitIsEnabledNotShadowedAndRemovalLeavesIt) {
  // The user's own unit, from before the package came.
  ASSERT_EQ(install().value(1), kDone);
  ASSERT_TRUE(QFileInfo::exists(unitPath()));
  forgetCalls();
  // A package puts the unit beside the programs' prefix: <prefix>/lib/systemd/user.
  const QString packaged = path(QStringLiteral("lib/systemd/user/") + kUnit);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(packaged).path()));
  ASSERT_TRUE(writeFile(packaged, "[Service]\nExecStart=/usr/bin/tamberlo-camera-extension\n"));

  // The "Replacing" status comes from the user's own unit, which still holds version 1.2.3 when
  // the request starts.
  EXPECT_EQ(install(), QStringList({kRequestingInstall, QStringLiteral("Replacing 1.2.3 with 1.2.3\u2026"), kDone}));
  EXPECT_EQ(calls(), QStringList(std::begin(kInstallCalls), std::end(kInstallCalls)));
  EXPECT_FALSE(QFileInfo::exists(unitPath())) << "the user's own unit would shadow the package's";
  forgetCalls();

  EXPECT_EQ(remove(), QStringList({kRequestingRemoval, kDone}));
  // There is no daemon-reload here, unlike in RemoveCallsInOrder: with the user's own unit already
  // gone, this removal deletes no unit file that the manager would have to forget.
  EXPECT_EQ(calls(), QStringList({QStringLiteral("--user disable ") + kUnit, kShowCall}));
  EXPECT_TRUE(QFileInfo::exists(packaged)) << "the package's file is the package's to remove";
}

TEST_F(ExtensionInstallerTest, APackagedUnitWithoutAUserManagerSaysSoAndLinksNothing) {
  const QString packaged = path(QStringLiteral("lib/systemd/user/") + kUnit);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(packaged).path()));
  ASSERT_TRUE(writeFile(packaged, "[Service]\nExecStart=/usr/bin/tamberlo-camera-extension\n"));
  answer(QStringLiteral("all"), 1, "Failed to connect to bus: No medium found");
  EXPECT_EQ(install(), QStringList({kRequestingInstall, kNoSession}));
  EXPECT_FALSE(QFileInfo(linkPath()).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(unitPath()));
}

TEST_F(ExtensionInstallerTest, RemoveCallsInOrder) {
  ASSERT_EQ(install().value(1), kDone);
  forgetCalls();
  EXPECT_EQ(remove(), QStringList({kRequestingRemoval, kDone}));
  // Disabling comes first, while the unit file still exists. `show` prints nothing here, which
  // counts as not running, so no signal is sent. The reload is last, so the manager drops the unit
  // whose file was deleted.
  EXPECT_EQ(calls(), QStringList({QStringLiteral("--user disable ") + kUnit, kShowCall,
                                  QStringLiteral("--user daemon-reload")}));
  EXPECT_FALSE(QFileInfo::exists(unitPath()));
}

TEST_F(ExtensionInstallerTest, RemovingWhatIsNotInstalledIsDone) {
  EXPECT_EQ(remove(), QStringList({kRequestingRemoval, kDone}));
  // Not even `disable` is called, so removing twice cannot fail on a unit that systemd does not
  // know.
  EXPECT_TRUE(calls().isEmpty());
}

// A path with a space and a % is one word of ExecStart=, and systemd itself accepts the unit.
TEST_F(ExtensionInstallerTest, UnitHoldsAnOddPathAsOneWord) {
  const QString odd = path(QStringLiteral("program/camera 100%"));
  ASSERT_TRUE(writeFile(odd, "#!/bin/sh\n", true));
  installer_.setExtensionExecutable(odd);
  ASSERT_EQ(install().value(1), kDone);
  // A percent sign starts a specifier in a unit file and has to be doubled to stand for itself.
  // The path ends in "100%", so the extra sign after %1 makes the expected line end in "camera
  // 100%%", inside quotation marks that hold the space.
  EXPECT_TRUE(readFile(unitPath()).contains(QStringLiteral("\nExecStart=\"%1%\"\n").arg(odd)));

  const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
  // The check of the unit's text above still counts on a machine without this tool; just the part
  // with systemd's own parser is left out.
  if (analyze.isEmpty()) GTEST_SKIP() << "no systemd-analyze";
  QProcess verify;
  verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), unitPath()});
  ASSERT_TRUE(verify.waitForFinished(30000));
  const QString said = QString::fromLocal8Bit(verify.readAllStandardError());
  EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
  // A complaint about the unit can be printed even when the exit status is 0, so its name must not
  // appear in the output either.
  EXPECT_FALSE(said.contains(kUnit)) << said.toStdString();
}

// The installer against the real extension: the stand-in systemctl passes its signal on to the
// extension's process and answers `show` from that process and the status it sent to a notify
// socket of the test's own, as the user's service manager would. A call reading the camera keeps
// it through Install and Remove; once the call has gone the extension ends by itself, with the
// status that its unit restarts (update) or not (removal).
class InstallerWithRealExtension : public ExtensionInstallerTest {
 protected:
  void SetUp() override {
    ExtensionInstallerTest::SetUp();
    ASSERT_TRUE(extension_.folderReady());
    program_ = QStringLiteral(TAMBERLO_BIN_DIR "/tamberlo-camera-extension");
    // The base class has already given the installer its small script, so changing program_ alone
    // would not reach it.
    installer_.setExtensionExecutable(program_);
    const QByteArray dir = dir_.path().toUtf8();
    ASSERT_TRUE(writeFile(path(QStringLiteral("on-kill")),
                          "kill -s \"${4#--signal=SIG}\" \"$(cat '" + dir + "/mainpid')\"\n"));
    // A process that is gone, or a zombie not yet reaped, runs no service.
    ASSERT_TRUE(writeFile(path(QStringLiteral("on-show")),
                          "pid=$(cat '" + dir + "/mainpid' 2>/dev/null || echo 0)\n"
                          "state=$(sed 's/.*) //' /proc/$pid/stat 2>/dev/null | cut -c1)\n"
                          "status=$(cat '" + dir + "/status' 2>/dev/null)\n"
                          "if [ -z \"$state\" ] || [ \"$state\" = Z ]; then pid=0; status=; fi\n"
                          "printf 'MainPID=%s\\nStatusText=%s\\n' \"$pid\" \"$status\" > '" + dir + "/stdout-show'\n"
                          // `show --value` asks for the process alone.
                          "if [ \"$4\" = --value ]; then printf '%s\\n' \"$pid\" > '" + dir + "/stdout-show'; fi\n"));
    listenForNotifications();
  }

  void listenForNotifications() {
    const QByteArray socketPath = path(QStringLiteral("notify")).toUtf8();
    // Non-blocking, so that the reading loop below ends once the queue is empty instead of
    // freezing the test. Close-on-exec keeps the descriptor out of the programs started later.
    notifyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the closing zero byte, which the zeroed structure already
    // provides.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(notifyFd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The variable has to be set before the extension is started, because a process takes over its
    // environment at the start.
    notifyEnv_.emplace("NOTIFY_SOCKET", socketPath);
    notifier_ = std::make_unique<QSocketNotifier>(notifyFd_, QSocketNotifier::Read);
    // This runs from the event loop, so ready_ and the status file change only while a test waits
    // in one of the Qt waiting functions.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(notifyFd_, buffer, sizeof buffer, 0)) > 0;) {
        // One message can carry several lines, such as a state and a status together. The 7
        // skipped below is the length of "STATUS=", and each new status overwrites the one before.
        for (const QByteArray& line : QByteArray(buffer, int(n)).split('\n')) {
          if (line.startsWith("STATUS=")) writeFile(path(QStringLiteral("status")), line.mid(7));
          if (line.startsWith("READY=1")) ready_ = true;
        }
      }
    });
  }

  void TearDown() override {
    // The notifier must go before its descriptor is closed, or it would watch a number that is no
    // longer the socket. The descriptor is still -1 if the setup failed before opening it.
    notifier_.reset();
    if (notifyFd_ >= 0) ::close(notifyFd_);
  }

  // Starts the extension as the service manager would, and waits until it says it is ready.
  bool startExtension() {
    // A test may start the extension twice. The flag and the status of the first process are
    // cleared beforehand, so that they cannot be taken for the second one's.
    ready_ = false;
    QFile::remove(path(QStringLiteral("status")));
    if (!extension_.start()) return false;
    return QTest::qWaitFor([this] { return ready_; }, 10000) &&
           writeFile(path(QStringLiteral("mainpid")), QByteArray::number(extension_.process().processId()));
  }

  // A client of the camera service that reads the camera, once its first frame has come.
  struct Reader {
    std::unique_ptr<tamberlo::cmio::StreamClient> client;
    // The counter is shared with the frame callback, so it keeps its address when the Reader is
    // moved and stays alive as long as the callback does. It is atomic so that frames can be
    // counted outside the test's thread.
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);
  };
  // Gives nullopt when the camera or its stream is not found, the connection or the start fails,
  // or no frame comes within 10 seconds. Destroying the Reader is how the tests end a call.
  std::optional<Reader> startReader() {
    namespace cmio = tamberlo::cmio;
    cmio::resetApplicationConnection();
    const auto device = cmio::findDeviceByUID(tamberlo::camera::kDeviceID);
    const auto stream = device ? cmio::findOutputStream(*device) : std::nullopt;
    auto connected = cmio::StreamClient::connect("");
    if (!stream || !connected) return std::nullopt;
    Reader reader{std::move(*connected)};
    if (!reader.client->start(*device, *stream, [frames = reader.frames](const cmio::StreamClient::Sample&) { ++*frames; }))
      return std::nullopt;
    if (!QTest::qWaitFor([&] { return *reader.frames > 0; }, 10000)) return std::nullopt;
    return reader;
  }

  // A crash does not pass for an exit status: the end has to be a normal one and the code has to
  // match. The unit restarts on 75 and takes 0 as the end of the service.
  bool extensionEndsWith(int exitStatus) {
    if (!QTest::qWaitFor([this] { return extension_.process().state() == QProcess::NotRunning; }, 5000)) return false;
    return extension_.process().exitStatus() == QProcess::NormalExit && extension_.process().exitCode() == exitStatus;
  }

  bool extensionStillServes() {
    // Gives an extension that wrongly ends time to do so. The wait runs the event loop, which
    // QProcess needs to notice the end, and lets more frames arrive, which the hand-over test
    // counts on.
    QTest::qWait(300);
    return extension_.process().state() == QProcess::Running;
  }

  // These guards stand before extension_, so both variables are set before it is constructed and
  // restored after it is destroyed.
  ScopedEnv noLoopback_{"TAMBERLO_V4L2_OUTPUT", QByteArray("0")};
  ScopedEnv noPipeWire_{"TAMBERLO_PIPEWIRE_OUTPUT", QByteArray("0")};
  std::optional<ScopedEnv> notifyEnv_;
  tamberlo::testing::ExtensionUnderQt extension_;
  int notifyFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool ready_ = false;
};

TEST_F(InstallerWithRealExtension, InstallWaitsForTheCallThenTheExtensionHandsOver) {
  ASSERT_EQ(install().last(), kDone);
  ASSERT_TRUE(startExtension());
  std::optional<Reader> first = startReader();
  // Two readers, so that the test can tell waiting for the last one from waiting for any one to
  // leave.
  std::optional<Reader> second = startReader();
  ASSERT_TRUE(first && second);

  // The version is written into the unit as X-Tamberlo-Version, so a new number is enough to make
  // the running extension outdated.
  installer_.setExtensionVersion(QStringLiteral("2.0.0"));  // the unit changes
  EXPECT_EQ(install().last(), kUpdateWhenIdle);
  EXPECT_TRUE(extensionStillServes());
  const int before = *second->frames;
  first.reset();
  EXPECT_TRUE(extensionStillServes()) << "ended while a reader was left";
  EXPECT_GT(*second->frames, before) << "the call lost its picture";
  second.reset();
  EXPECT_TRUE(extensionEndsWith(75));
  // Once it has happened, the window says so.
  EXPECT_TRUE(QTest::qWaitFor([this] { return installer_.status().english() == kDone; }, 10000))
      << installer_.status().english().toStdString();

  // Nobody reads: the next update takes effect at once.
  ASSERT_TRUE(startExtension());
  installer_.setExtensionVersion(QStringLiteral("3.0.0"));
  EXPECT_EQ(install().last(), kDone);
  EXPECT_TRUE(extensionEndsWith(75));
}

TEST_F(InstallerWithRealExtension, RemoveWaitsForTheCallThenTheExtensionStops) {
  ASSERT_EQ(install().last(), kDone);
  ASSERT_TRUE(startExtension());
  std::optional<Reader> reader = startReader();
  ASSERT_TRUE(reader);

  EXPECT_EQ(remove().last(), kStopWhenIdle);
  // The unit is deleted while the extension still runs, so the removal is complete except for the
  // process itself.
  EXPECT_FALSE(QFileInfo::exists(unitPath()));
  EXPECT_TRUE(extensionStillServes());
  reader.reset();
  // Status 0 is no failure, so Restart=on-failure does not bring the extension back, unlike the 75
  // of an update.
  EXPECT_TRUE(extensionEndsWith(0));
  EXPECT_TRUE(QTest::qWaitFor([this] { return installer_.status().english() == kDone; }, 10000))
      << installer_.status().english().toStdString();
}

// Installing again with nothing changed leaves a running extension alone, call or no call.
TEST_F(InstallerWithRealExtension, InstallingTheSameAgainLeavesTheExtensionRunning) {
  ASSERT_EQ(install().last(), kDone);
  ASSERT_TRUE(startExtension());
  // The calls of the first install are dropped, so the check for the update signal looks at the
  // second one alone.
  forgetCalls();
  EXPECT_EQ(install().last(), kDone);
  EXPECT_FALSE(calls().contains(kUpdateCall));
  EXPECT_TRUE(extensionStillServes());
}

}  // namespace
