// Remote control from outside: a private session bus, the real `tamberlo` on the offscreen
// platform, and the command line and D-Bus calls a person's shortcuts would make.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Tests a desktop program from the outside: a fixture starts a private session bus in a temporary
// folder, then runs the real binary against it. Tests act either through a second process of the
// same binary with command line options or through direct D-Bus calls, and check the outcome by
// reading D-Bus properties, JSON status output and files in the library folder. State that the
// program reaches by itself later, such as a finished conversion, is polled with an event loop
// running, because the test's own bus connection needs one for signals and asynchronous replies.
// Environment changes have to come before the program starts.
const QString kService = "org.tamberlo.Tamberlo";
// The service name doubles as the name of the control interface and as the prefix of the error
// names; the standard interfaces for properties, introspection and application calls are reached
// on this same path.
const QString kPath = "/org/tamberlo/Tamberlo";

// Collects the values of every PropertiesChanged signal it is connected to.
class PropertiesListener : public QObject {
  Q_OBJECT
 public:
  // One map for each signal, in order of arrival. They are kept apart because one action may
  // announce its changes in several signals, so a test has to look through the whole list.
  QList<QVariantMap> changed;
 public slots:
  // The third argument, the names of invalidated properties, is ignored: only values carried by
  // the signal itself count. The D-Bus connection finds this slot by its signature string, so
  // changing the parameter types here means changing the SLOT() text where it is connected.
  void propertiesChanged(const QString&, const QVariantMap& values, const QStringList&) { changed << values; }
};

// What one finished command line call left behind. The output is decoded as UTF-8, and both
// streams are kept apart because tests look for answers in `out` and for refusals in `err`.
struct Result {
  int exitCode = -1;
  QString out, err;
};

class RemoteControlTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, so that has to cope with a
  // program that was not started. The program is left for each test to start, as some first change
  // the environment or prepare files.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    busAddress = "unix:path=" + dir.filePath("bus");
    bus.start("dbus-daemon", {"--session", "--nofork", "--address=" + busAddress});
    ASSERT_TRUE(bus.waitForStarted(5000));
    // A started process does not yet mean a bus that can be reached. The daemon creates its socket
    // file a little later, and connecting before that would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath("bus")); }, 5000));
    // Starts from the caller's environment so that PATH and the like still work, then points the
    // bus, library, camera service and configuration into the temporary folder. A Tamberlo in the
    // developer's own session is therefore neither contacted nor changed.
    env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.insert("TAMBERLO_LIBRARY_DIR", dir.filePath("library"));
    env.insert("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("camera"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAMBERLO_LOG", "stderr");
    connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(busAddress, "remote-test"));
    ASSERT_TRUE(connection->isConnected());
  }
  // The program goes first, while its bus is still there, and gets ten seconds to quit on SIGTERM
  // before it is killed. A test that already ended it, or did not start it, skips this step.
  void TearDown() override {
    if (app.state() != QProcess::NotRunning) {
      app.terminate();
      if (!app.waitForFinished(10000)) app.kill();
    }
    // Qt keeps connections by name for the whole process. Without this, the next test would get
    // the old connection to a bus that is gone instead of one to its own new address.
    QDBusConnection::disconnectFromBus("remote-test");
    bus.kill();
    bus.waitForFinished(5000);
  }

  // Starts the long-running instance and returns once it can be used. Tests that need other
  // arguments, another working directory or a library that cannot be saved start `app` themselves.
  void startTamberlo() {
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // Before the service is on the bus, `property` returns an invalid value that converts to 0, so
    // the wait simply goes on. Waiting for the full 11 starter cards also means tests can count on
    // card numbers 1 to 11.
    ASSERT_TRUE(QTest::qWaitFor([&] { return property("CardCount").toInt() == 11; }, 30000))
        << "tamberlo did not appear on the bus with its starter cards";
  }

  // Runs the same binary as a short-lived client with the same environment, and so on the same
  // private bus. With an empty list it is a plain second start. If it has not ended after 30
  // seconds the test is marked failed, and the process is killed when `command` goes out of scope.
  Result run(const QStringList& arguments) {
    QProcess command;
    command.setProcessEnvironment(env);
    command.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", arguments);
    // Run the event loop meanwhile: this test's own bus connection must keep up with signals.
    EXPECT_TRUE(QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, 30000));
    return {command.exitCode(), QString::fromUtf8(command.readAllStandardOutput()),
            QString::fromUtf8(command.readAllStandardError())};
  }

  // Reads through the standard Properties interface with a blocking call for each read, so the
  // value comes fresh from the program and not from a cache. A failed call gives an invalid
  // QVariant, which lets waiting code poll before the service exists.
  QVariant property(const char* name) {
    QDBusInterface props(kService, kPath, "org.freedesktop.DBus.Properties", *connection);
    const QDBusReply<QDBusVariant> reply = props.call("Get", kService, QString(name));
    return reply.isValid() ? reply.value().variant() : QVariant();
  }

  // Declared first so that it is destroyed last: the folder is removed only after the process
  // objects below it are gone, and with them the processes that use its files.
  QTemporaryDir dir;
  QString busAddress;
  QProcess bus, app;
  // Copied into a process when that process is set up. A change made in a test therefore has to
  // come before `startTamberlo`, and it also applies to later `run` calls.
  QProcessEnvironment env;
  std::unique_ptr<QDBusConnection> connection;
};

// Nothing is started here, and the bus is private and new, so the client cannot find an instance
// even if one runs on the developer's desktop.
TEST_F(RemoteControlTest, StatusSaysNothingRunsWhenNoneDoes) {
  const Result result = run({"--status"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_TRUE(result.err.contains("not running")) << result.err.toStdString();
}

// Peers and scripts read the same English whatever language the window speaks: a Tamberlo on a
// German desktop answers remote control and `--status` in English.
TEST_F(RemoteControlTest, AGermanWindowStillAnswersInEnglish) {
  // These settings reach the client started by `run` as well as the window, so both sides of the
  // exchange run under a German locale while the expected texts stay English.
  env.insert("LANGUAGE", "de");
  env.insert("LANG", "de_DE.UTF-8");
  env.insert("LC_ALL", "de_DE.UTF-8");
  startTamberlo();
  const QString notFound =
      "Camera not found. Is the extension installed and running (systemctl --user status tamberlo-camera-extension)?";
  // The camera status may settle only after the cards are there, so it is polled. On failure the
  // text that was actually reported is printed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return property("CameraStatus").toString() == notFound; }, 10000))
      << property("CameraStatus").toString().toStdString();
  const Result status = run({"--status"});
  ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
  EXPECT_TRUE(status.out.contains("Camera:  " + notFound + "\n")) << status.out.toStdString();
  Result cut = run({"--cut"});
  EXPECT_NE(cut.exitCode, 0);
  EXPECT_TRUE(cut.err.contains("Up Next is the same as On Air: nothing to cut to")) << cut.err.toStdString();
}

// One session told step by step, where each check depends on the step before. Cut and Fade both
// swap the two sides: what was Up Next goes on air, and what was on air becomes Up Next.
TEST_F(RemoteControlTest, CommandLineActionsReachTheRunningInstance) {
  startTamberlo();
  EXPECT_EQ(property("Differs").toBool(), false) << "Up Next went on air at start";

  Result cut = run({"--cut"});
  EXPECT_NE(cut.exitCode, 0) << "nothing to cut to";
  EXPECT_TRUE(cut.err.contains("same as On Air")) << cut.err.toStdString();

  // The options act in one call: card 3 is loaded into Up Next and then cut to air. The starting
  // text moves to Up Next in exchange, which the next checks rely on.
  Result take = run({"--card", "3", "--cut"});
  EXPECT_EQ(take.exitCode, 0) << take.err.toStdString();
  EXPECT_EQ(property("OnAirCard").toInt(), 3);
  EXPECT_EQ(property("UpNextCaption").toString(), "Hello from Tamberlo") << "what was on air is Up Next now";

  Result caption = run({"--caption", "Back in 5"});
  EXPECT_EQ(caption.exitCode, 0) << caption.err.toStdString();
  EXPECT_EQ(property("UpNextCaption").toString(), "Back in 5");
  EXPECT_TRUE(property("Differs").toBool());

  // Before this, On Air holds card 3 and Up Next the text "Back in 5". The fade swaps them, so
  // card 3 is Up Next again, as the JSON status confirms further down. The refused card 99 in
  // between must not disturb that.
  Result fade = run({"--fade"});
  EXPECT_EQ(fade.exitCode, 0) << fade.err.toStdString();
  EXPECT_EQ(property("OnAirCaption").toString(), "Back in 5");

  Result missing = run({"--card", "99"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_TRUE(missing.err.contains("No card 99")) << missing.err.toStdString();

  Result status = run({"--status", "--json"});
  ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
  const QJsonObject json = QJsonDocument::fromJson(status.out.toUtf8()).object();
  EXPECT_EQ(json["onAir"].toObject()["caption"].toString(), "Back in 5");
  EXPECT_EQ(json["cards"].toInt(), 11);
  EXPECT_EQ(json["upNext"].toObject()["card"].toInt(), 3) << "the Fade swapped card 3 back into Up Next";
  EXPECT_TRUE(json["differs"].toBool());
  EXPECT_FALSE(json["camera"].toString().isEmpty());

  // The stored session follows what went on air.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Opened anew on each poll, since the file may be written some time after the action was
        // answered. A file that cannot be opened yet counts as not stored yet.
        QFile document(dir.filePath("library/library.json"));
        return document.open(QIODevice::ReadOnly) && document.readAll().contains("Back in 5");
      },
      5000));
}

TEST_F(RemoteControlTest, DBusCallsAnswerErrorsAndAnnounceChanges) {
  startTamberlo();
  QDBusInterface control(kService, kPath, kService, *connection);
  PropertiesListener listener;
  // Connected before the first action so that no announcement is missed. The slot is named by
  // string, which works only because the listener has Q_OBJECT and its generated code is included
  // at the end.
  ASSERT_TRUE(connection->connect(kService, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", &listener,
                                  SLOT(propertiesChanged(QString, QVariantMap, QStringList))));

  // Nothing has been changed since the start, when Up Next and On Air are the same, so there is
  // nothing to switch to.
  QDBusMessage refused = control.call("Cut");
  EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(refused.errorName(), "org.tamberlo.Tamberlo.Error.NothingToSwitch");
  EXPECT_EQ(control.call("LoadCard", 0).errorName(), "org.tamberlo.Tamberlo.Error.NoSuchCard");
  EXPECT_EQ(control.call("LoadCardById", "not-a-uuid").errorName(), "org.tamberlo.Tamberlo.Error.NoSuchCard");
  // A length of 0 and an unknown position are refused as bad arguments although there is no camera
  // either: arguments are checked before the camera is looked for. Only the well-formed inset
  // below gets as far as NoCamera.
  EXPECT_EQ(control.call("RecordLoop", 0).errorName(), "org.tamberlo.Tamberlo.Error.InvalidArgument");
  EXPECT_EQ(control.call("SetInset", true, "middle", "").errorName(), "org.tamberlo.Tamberlo.Error.InvalidArgument");
  const QDBusMessage noCamera = control.call("SetInset", true, "top-left", "small");
  EXPECT_EQ(noCamera.errorName(), "org.tamberlo.Tamberlo.Error.NoCamera");
  EXPECT_EQ(noCamera.errorMessage(), "No camera found");
  // The refused insets must leave the setting at its initial value.
  EXPECT_EQ(control.property("UpNextInset").toString(), "off");

  EXPECT_NE(control.call("LoadCard", 2).type(), QDBusMessage::ErrorMessage);
  EXPECT_NE(control.call("Cut").type(), QDBusMessage::ErrorMessage);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Signals arrive while qWaitFor runs the event loop. A map without the key gives 0, which
        // cannot be mistaken for card 2, so signals about other properties are passed over.
        for (const QVariantMap& values : listener.changed)
          if (values.value("OnAirCard").toInt() == 2) return true;
        return false;
      },
      5000))
      << "no PropertiesChanged with the new On Air";
}

// Card numbers at the edges, and the caption bound, over D-Bus.
TEST_F(RemoteControlTest, CardNumbersAndCaptionLengthAtTheirBounds) {
  startTamberlo();
  QDBusInterface control(kService, kPath, kService, *connection);
  // The limits are derived from the count: with 11 cards, 1 and 11 are accepted, while 0, 12 and
  // -1 are refused with a message containing "1 to 11".
  const int count = property("CardCount").toInt();
  ASSERT_GT(count, 1);
  const struct {
    int card;
    bool valid;
  } cards[] = {{0, false}, {1, true}, {count, true}, {count + 1, false}, {-1, false}};
  for (const auto& c : cards) {
    SCOPED_TRACE(c.card);
    const QDBusMessage reply = control.call("LoadCard", c.card);
    if (c.valid) {
      EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
      EXPECT_EQ(property("UpNextCard").toInt(), c.card);
    } else {
      EXPECT_EQ(reply.errorName(), "org.tamberlo.Tamberlo.Error.NoSuchCard");
      EXPECT_TRUE(reply.errorMessage().contains(QString("1 to %1").arg(count))) << reply.errorMessage().toStdString();
    }
  }
  // Exactly 500 characters is the longest accepted caption; adding one more makes 501, which is
  // refused. Reading the caption again afterwards shows that it was not cut to length and stored.
  const QString longest(500, QChar('x'));
  EXPECT_NE(control.call("SetCaption", longest).type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(property("UpNextCaption").toString(), longest);
  const QDBusMessage tooLong = control.call("SetCaption", longest + "y");
  EXPECT_EQ(tooLong.errorName(), "org.tamberlo.Tamberlo.Error.InvalidArgument");
  EXPECT_TRUE(tooLong.errorMessage().contains("500")) << tooLong.errorMessage().toStdString();
  EXPECT_EQ(property("UpNextCaption").toString(), longest) << "a refused caption changes nothing";
}

// A burst of calls sent without waiting: each is answered, in the order sent, and the state after
// them is that of the last one.
TEST_F(RemoteControlTest, ABurstOfCallsIsAnsweredInOrder) {
  startTamberlo();
  std::vector<int> answered;
  std::vector<QString> errors;
  const int pairs = 300;
  for (int i = 0; i < pairs; ++i) {
    for (int half = 0; half < 2; ++half) {
      // Numbers the calls in the order sent: pair 0 is 0 (SetCaption) and 1 (Fade), and pair 299
      // ends with 599. Each new caption makes the two sides differ, so the Fade that follows has
      // something to switch to.
      const int n = 2 * i + half;
      QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, half ? "Fade" : "SetCaption");
      if (!half) message << QString("Caption %1").arg(i);
      auto* watcher = new QDBusPendingCallWatcher(connection->asyncCall(message, 60000));
      // `watcher` and `n` are captured by value because they change with each round, while the two
      // vectors are shared by reference. The watcher deletes itself later, since it is still
      // emitting the signal at this point.
      QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, watcher, n] {
        answered.push_back(n);
        if (watcher->isError()) errors.push_back(watcher->error().message());
        watcher->deleteLater();
      });
    }
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() == size_t(2 * pairs); }, 60000)) << answered.size();
  // Each watcher adds its own number once, so 600 answers in ascending order mean that none is
  // missing, repeated or overtaken.
  EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end())) << "answers came out of order";
  // The failure text is evaluated only when the check fails, so `front()` is not called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
  // The last pair sets "Caption 299" and fades it to air, which sends "Caption 298", on air since
  // the pair before, back to Up Next.
  EXPECT_EQ(property("OnAirCaption").toString(), QString("Caption %1").arg(pairs - 1));
  EXPECT_EQ(property("UpNextCaption").toString(), QString("Caption %1").arg(pairs - 2));
}

TEST_F(RemoteControlTest, ASecondTamberloRaisesTheFirstAndExits) {
  startTamberlo();
  // No arguments, just as when a person starts the program again. It has to end by itself within
  // the limit in `run`, which a second full instance would not do.
  Result second = run({});
  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
  EXPECT_EQ(app.state(), QProcess::Running) << "the first one keeps running";
  // The standard application interface is offered as well, so a desktop can activate the running
  // instance without starting the binary.
  QDBusInterface application(kService, kPath, "org.freedesktop.Application", *connection);
  EXPECT_NE(application.call("Activate", QVariantMap()).type(), QDBusMessage::ErrorMessage);
}

// A library that cannot store what an action changed: the action is refused with the window's
// reason, over D-Bus and on the command line, never answered as success.
TEST_F(RemoteControlTest, ActionsFailWhileTheLibraryCannotSave) {
  // A folder where library.json should be: the library leaves it alone and writes nothing.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("library/library.json")));
  // `startTamberlo` is not used because it waits for the 11 starter cards. Here it is enough that
  // the card count can be read, whatever it is.
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedChannels);
  app.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {});
  ASSERT_TRUE(app.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return property("CardCount").isValid(); }, 30000));

  QDBusInterface control(kService, kPath, kService, *connection);
  const QDBusMessage refused = control.call("SetCaption", QString("not stored"));
  EXPECT_EQ(refused.errorName(), "org.tamberlo.Tamberlo.Error.CannotSave");
  EXPECT_TRUE(refused.errorMessage().startsWith("Tamberlo cannot save your cards: ")) << refused.errorMessage().toStdString();
  // The reason names the place that cannot be written, so a person can tell which folder to look
  // at.
  EXPECT_TRUE(refused.errorMessage().contains(dir.filePath("library")));

  const Result caption = run({"--caption", "not stored either"});
  EXPECT_EQ(caption.exitCode, 1);
  EXPECT_TRUE(caption.err.contains("Tamberlo cannot save your cards: ")) << caption.err.toStdString();
  // The folder in the way is still a folder: the program has not removed it to make room for its
  // document.
  EXPECT_TRUE(QFileInfo(dir.filePath("library/library.json")).isDir());
}

// With a camera but nowhere to store what it makes, a recording or a still is refused as a save
// failure, not as a missing camera, and nothing is started.
TEST_F(RemoteControlTest, ACaptureThatCannotBeStoredIsRefusedAsASaveFailure) {
  // Set before the start, so that a camera is present and the refusals below cannot come from a
  // missing one.
  env.insert("TAMBERLO_TEST_CAMERA", "pattern");
  startTamberlo();
  // A plain file in place of a folder makes storing anything below it fail, even for root, whom
  // folder permissions would not stop. It is done after the start, so the running program loses
  // folders it had.
  for (const char* folder : {"library/Loops", "library/Images"}) {
    QDir(dir.filePath(folder)).removeRecursively();
    QFile blocker(dir.filePath(folder));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  QDBusInterface control(kService, kPath, kService, *connection);
  const struct {
    const char* method;
    QVariantList arguments;
    const char* words;
  } cases[] = {{"RecordLoop", {3}, "Cannot store the loop: "}, {"GrabStill", {}, "Cannot store the still: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The two methods take different numbers of arguments, so they are passed as a list. The 3 for
    // RecordLoop is a valid length; a 0 would be refused earlier as a bad argument and not reach
    // the storage check.
    const QDBusMessage refused = control.callWithArgumentList(QDBus::Block, c.method, c.arguments);
    EXPECT_EQ(refused.errorName(), "org.tamberlo.Tamberlo.Error.CannotSave");
    EXPECT_TRUE(refused.errorMessage().startsWith(c.words)) << refused.errorMessage().toStdString();
  }
  // The blocking file was neither removed nor replaced by a folder.
  EXPECT_TRUE(QFileInfo(dir.filePath("library/Loops")).isFile());
}

// Opening files answers once they are checked: a file that is no picture is an error, a picture
// becomes Up Next's.
TEST_F(RemoteControlTest, OpeningAFileAnswersWhetherItBecameAPicture) {
  startTamberlo();
  // The name ends in .png but the content is text, so a check that trusted the ending would accept
  // it.
  const QString fake = dir.filePath("fake.png");
  QFile notes(fake);
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("shopping list\n");
  // Closing writes out the buffered text. Without it the program could find an empty file.
  notes.close();
  QImage picture(320, 180, QImage::Format_RGB32);
  picture.fill(Qt::yellow);
  const QString real = dir.filePath("real.jpg");
  ASSERT_TRUE(picture.save(real));

  const QDir images(dir.filePath("library/Images"));
  // Hidden entries are included so that a temporary copy left by the refused file would show up
  // too.
  const QStringList before = images.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  QDBusInterface application(kService, kPath, "org.freedesktop.Application", *connection);
  const QDBusMessage refused = application.call("Open", QStringList{QUrl::fromLocalFile(fake).toString()}, QVariantMap());
  EXPECT_EQ(refused.errorName(), "org.tamberlo.Tamberlo.Error.NotAPicture");
  EXPECT_TRUE(refused.errorMessage().contains("fake.png")) << refused.errorMessage().toStdString();
  // Up Next still holds the text from the start, so the change to "image" below must come from the
  // second file.
  EXPECT_EQ(property("UpNextKind").toString(), "text");
  EXPECT_EQ(images.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before) << "nothing left behind";

  const QDBusMessage opened = application.call("Open", QStringList{QUrl::fromLocalFile(real).toString()}, QVariantMap());
  EXPECT_NE(opened.type(), QDBusMessage::ErrorMessage) << opened.errorMessage().toStdString();
  EXPECT_EQ(property("UpNextKind").toString(), "image");
}

// A movie opened over the bus is answered once it is checked, then converted in the background
// into a loop card that becomes Up Next; one that is no movie is refused with the reason.
TEST_F(RemoteControlTest, OpeningAMovieMakesALoopCardAndAFakeOneIsNotAMovie) {
  startTamberlo();
  const QString fake = dir.filePath("clip.mp4");
  QFile notes(fake);
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("this is a text file, not a movie\n");
  notes.close();
  const QString movie = dir.filePath("holiday.mp4");
  QProcess ffmpeg;
  // Makes a one second test movie of 30 frames. This needs an ffmpeg with libx264 on the PATH;
  // without it the test fails and is not skipped. The exit code is looked at only after the
  // process has ended.
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "1",
                          "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", movie});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  // Taken before both calls, so the later count covers them together: 11 cards stay 11 after the
  // refused file and become 12 after the movie.
  const int cards = property("CardCount").toInt();

  QDBusInterface application(kService, kPath, "org.freedesktop.Application", *connection);
  const QDBusMessage refused = application.call("Open", QStringList{QUrl::fromLocalFile(fake).toString()}, QVariantMap());
  EXPECT_EQ(refused.errorName(), "org.tamberlo.Tamberlo.Error.NotAMovie");
  EXPECT_EQ(refused.errorMessage(), "Cannot use clip.mp4: it is not a movie file");

  const QDBusMessage opened = application.call("Open", QStringList{QUrl::fromLocalFile(movie).toString()}, QVariantMap());
  EXPECT_NE(opened.type(), QDBusMessage::ErrorMessage) << opened.errorMessage().toStdString();
  // The reply to Open only says that the file passed its check. The card appears when the
  // conversion is done, hence the separate and longer wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return property("UpNextKind").toString() == "loop"; }, 60000));
  EXPECT_EQ(property("CardCount").toInt(), cards + 1) << "the movie alone became a card, the fake one none";
  // The conversion works on a hidden file in this folder, so counting hidden files too shows that
  // one finished loop is there and no working file beside it.
  const QStringList loops = QDir(dir.filePath("library/Loops")).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(loops.size(), 1) << loops.join(", ").toStdString();
  QDBusInterface remote(kService, kPath, kService, *connection);
  const QDBusMessage cut = remote.call("Cut");
  EXPECT_NE(cut.type(), QDBusMessage::ErrorMessage) << cut.errorMessage().toStdString();
  EXPECT_EQ(property("OnAirKind").toString(), "loop");
}

// SIGTERM while a movie converts: the program quits as from the window, and nothing of the
// movie is left in Loops or in the library document.
TEST_F(RemoteControlTest, QuittingWhileAMovieConvertsLeavesNothing) {
  startTamberlo();
  const QString movie = dir.filePath("long.mp4");
  QProcess ffmpeg;
  // Thirty seconds at 30 frames a second give 900 frames, so that the conversion is still running
  // when the program is told to quit.
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "30",
                          "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", movie});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  QDBusInterface application(kService, kPath, "org.freedesktop.Application", *connection);
  const QDBusMessage opened = application.call("Open", QStringList{QUrl::fromLocalFile(movie).toString()}, QVariantMap());
  ASSERT_NE(opened.type(), QDBusMessage::ErrorMessage) << opened.errorMessage().toStdString();
  const QDir loops(dir.filePath("library/Loops"));
  // The conversion is under way once its hidden file is in Loops.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !loops.entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 20000));
  // Sends SIGTERM. A process that does not handle it is ended by the signal, which QProcess
  // reports as a crash, so the NormalExit and code 0 below show that the program caught it and
  // left in order.
  app.terminate();
  ASSERT_TRUE(app.waitForFinished(10000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  // Read only after the process has ended, so the list cannot change any more. Hidden files are
  // what matters here, since the conversion's working file is one.
  EXPECT_TRUE(loops.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
      << loops.entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
  QFile document(dir.filePath("library/library.json"));
  ASSERT_TRUE(document.open(QIODevice::ReadOnly));
  EXPECT_FALSE(document.readAll().contains(".mov"));
}

// `tamberlo --open` hands the files to the running instance and says why one was refused.
TEST_F(RemoteControlTest, OpenOnTheCommandLineTakesMoviesAndSaysWhyOneIsRefused) {
  startTamberlo();
  const QString movie = dir.filePath("intro.mkv");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=60", "-t", "0.5",
                          "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", movie});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  const QString fake = dir.filePath("notes.webm");
  QFile notes(fake);
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("not a movie\n");
  notes.close();
  const int cards = property("CardCount").toInt();

  QProcess refused;
  refused.setProcessEnvironment(env);
  // Given as an absolute path, unlike the second call below. The refusal still shows only the file
  // name.
  refused.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {"--open", fake});
  ASSERT_TRUE(refused.waitForFinished(30000));
  EXPECT_EQ(refused.exitCode(), 1);
  // The whole of stderr is compared, not searched, so the client must print this one line and
  // nothing else there, even with TAMBERLO_LOG set to stderr.
  EXPECT_EQ(QString::fromUtf8(refused.readAllStandardError()).trimmed(),
            "tamberlo: Cannot use notes.webm: it is not a movie file");

  QProcess opened;
  opened.setProcessEnvironment(env);
  // The name "intro.mkv" can be resolved only from this folder. The running instance was started
  // in the test's own working directory, so the client has to work out the full path before
  // handing it over.
  opened.setWorkingDirectory(dir.path());
  opened.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {"--open", "intro.mkv"});
  ASSERT_TRUE(opened.waitForFinished(30000));
  EXPECT_EQ(opened.exitCode(), 0) << opened.readAllStandardError().toStdString();
  // The client can exit before the conversion is done, so the card is waited for separately.
  ASSERT_TRUE(QTest::qWaitFor([&] { return property("CardCount").toInt() == cards + 1; }, 60000));
  EXPECT_EQ(property("UpNextKind").toString(), "loop");
}

// A Tamberlo that has to start opens the files itself once its window is up.
TEST_F(RemoteControlTest, OpenOnTheCommandLineStartsTamberloWithTheMovie) {
  const QString movie = dir.filePath("intro.mp4");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t", "0.5",
                          "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", movie});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  // Started by hand because this start needs a working directory and arguments. The relative name
  // is resolved from the temporary folder.
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedChannels);
  app.setWorkingDirectory(dir.path());
  app.start(QString(TAMBERLO_BIN_DIR) + "/tamberlo", {"--open", "intro.mp4"});
  ASSERT_TRUE(app.waitForStarted(10000));
  // The count is 11 starter cards plus 1 loop, so 12 is reached only after both the start and the
  // conversion; the wait covers the two together.
  ASSERT_TRUE(QTest::qWaitFor([&] { return property("CardCount").toInt() == 12; }, 60000))
      << "the starter cards and the movie's loop card";
  EXPECT_EQ(property("UpNextKind").toString(), "loop");
  EXPECT_EQ(QDir(dir.filePath("library/Loops")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Linux names camera devices /dev/video0 and so on. They are device nodes, which QDir lists only
// with the System filter. An empty or missing folder means no devices.
bool hasVideoDevices() { return !QDir("/dev").entryList({"video*"}, QDir::System | QDir::Files).isEmpty(); }

// The keys scripts read from `--status --json` before the live camera had its own.
void expectTheEarlierKeys(const QJsonObject& json) {
  // Checks only that the keys are there, so new ones may be added but these may not be dropped or
  // renamed. Each missing key is reported, not just the first.
  for (const char* key : {"upNext", "onAir", "differs", "cards", "recorder", "camera"}) EXPECT_TRUE(json.contains(key)) << key;
}

// No camera at all: the live camera cannot be loaded, by the command line or D-Bus, nothing
// changes, and the status says the live camera is not in use.
TEST_F(RemoteControlTest, WithoutACameraTheLiveCameraIsRefusedAndNothingChanges) {
  // The fixture redirects the camera service folder but cannot hide real devices, and with one
  // present the expected refusal might not come.
  if (hasVideoDevices()) GTEST_SKIP() << "this machine has video devices, so a camera may be found";
  startTamberlo();
  // Makes Up Next differ from On Air. A cut that wrongly went ahead would then change the sides;
  // with both the same it would be refused for another reason and prove nothing.
  ASSERT_EQ(run({"--caption", "Hello"}).exitCode, 0);
  const QVariantMap before = {{"UpNextKind", property("UpNextKind")}, {"UpNextCaption", property("UpNextCaption")},
                              {"OnAirKind", property("OnAirKind")}, {"Differs", property("Differs")}};

  // Loading the camera fails first, so the cut in the same call must not be carried out. The
  // comparison with `before` would show it.
  const Result cut = run({"--camera", "--cut"});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_TRUE(cut.err.contains("No camera found")) << cut.err.toStdString();
  QDBusInterface control(kService, kPath, kService, *connection);
  const QDBusMessage refused = control.call("LoadCamera");
  EXPECT_EQ(refused.errorName(), "org.tamberlo.Tamberlo.Error.NoCamera");
  EXPECT_EQ(refused.errorMessage(), "No camera found");
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    EXPECT_EQ(property(qPrintable(it.key())), it.value()) << it.key().toStdString() << " changed";
  EXPECT_EQ(property("LiveCameraState").toString(), "off");

  const Result status = run({"--status"});
  ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
  EXPECT_TRUE(status.out.contains("Live camera: not in use\n")) << status.out.toStdString();
  const Result json = run({"--status", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
  const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
  expectTheEarlierKeys(object);
  const QJsonObject live = object["liveCamera"].toObject();
  EXPECT_EQ(live["state"].toString(), "off");
  EXPECT_EQ(live["status"].toString(), "");
  // A missing key would be undefined, not null, so this also requires that the key is present.
  EXPECT_TRUE(live["name"].isNull());
}

// The live camera was Up Next when Tamberlo last ran, and now there is no camera: the status
// says it is unavailable and why.
TEST_F(RemoteControlTest, ALiveCameraWithoutACameraIsUnavailableAndTheStatusSaysWhy) {
  if (hasVideoDevices()) GTEST_SKIP() << "this machine has video devices, so a camera may be found";
  // This is below the folder SetUp gives as XDG_CONFIG_HOME. The file has to be complete before
  // the start, as it stands for what an earlier run left behind.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("config/Tamberlo")));
  QFile settings(dir.filePath("config/Tamberlo/Tamberlo.conf"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[General]\ncameraUpNext=true\n");
  settings.close();
  startTamberlo();
  ASSERT_EQ(property("UpNextKind").toString(), "camera");
  // The kind is known as soon as the program is up, but finding that there is no camera may take
  // longer, so only the state is polled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return property("LiveCameraState").toString() == "unavailable"; }, 10000))
      << property("LiveCameraState").toString().toStdString();
  EXPECT_EQ(property("LiveCameraStatus").toString(), "No camera found");

  const Result status = run({"--status"});
  ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
  EXPECT_TRUE(status.out.contains("Live camera: unavailable: No camera found\n")) << status.out.toStdString();
  const Result json = run({"--status", "--json"});
  const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
  expectTheEarlierKeys(object);
  EXPECT_EQ(object["liveCamera"].toObject()["state"].toString(), "unavailable");
  EXPECT_EQ(object["liveCamera"].toObject()["status"].toString(), "No camera found");
  EXPECT_EQ(object["upNext"].toObject()["kind"].toString(), "camera");
}

// More names than one Open takes: refused as a whole, saying the bound, before any file is read.
TEST_F(RemoteControlTest, OpeningMoreThanAHundredFilesIsRefusedWithTheBound) {
  startTamberlo();
  QImage picture(64, 36, QImage::Format_RGB32);
  picture.fill(Qt::green);
  const QString real = dir.filePath("real.png");
  ASSERT_TRUE(picture.save(real));
  const QDir images(dir.filePath("library/Images"));
  const QStringList before = images.entryList(QDir::Files);
  QDBusInterface application(kService, kPath, "org.freedesktop.Application", *connection);
  // 101 is the first count over the bound, and 5000 shows that a much longer list is answered in
  // the same way.
  for (const int count : {101, 5000}) {
    SCOPED_TRACE(count);
    // The same valid picture is repeated, so only the number of names can be the reason for the
    // refusal.
    const QStringList uris(count, QUrl::fromLocalFile(real).toString());
    const QDBusMessage refused = application.call("Open", uris, QVariantMap());
    EXPECT_EQ(refused.errorName(), "org.tamberlo.Tamberlo.Error.InvalidArgument");
    EXPECT_TRUE(refused.errorMessage().contains("At most 100 files")) << refused.errorMessage().toStdString();
    EXPECT_EQ(property("UpNextKind").toString(), "text") << "nothing was opened";
  }
  EXPECT_EQ(images.entryList(QDir::Files), before);
}

// A hundred pictures that are slow to check (each is read and decoded whole): meanwhile other
// calls are answered as they come, and the Open answers last, once every picture is in.
TEST_F(RemoteControlTest, OtherCallsAreAnsweredWhileAHundredLargePicturesAreChecked) {
  startTamberlo();
  // Large, and in a format whose reader decodes every pixel even for a smaller picture.
  QImage large(2400, 1600, QImage::Format_RGB32);
  for (int y = 0; y < large.height(); ++y) {
    // A 32-bit format stores each pixel as one QRgb, which makes the cast valid. The colours stay
    // within a byte: x / 16 reaches 149 and y / 10 reaches 159.
    QRgb* row = reinterpret_cast<QRgb*>(large.scanLine(y));
    for (int x = 0; x < large.width(); ++x) row[x] = qRgb(x / 16, y / 10, 128);
  }
  const QString path = dir.filePath("large.png");
  ASSERT_TRUE(large.save(path, "PNG", 0));  // the smallest file: 0 is the most compression
  // Exactly 100 names, the most that one Open takes; one more would be refused before anything is
  // checked.
  const QStringList uris(100, QUrl::fromLocalFile(path).toString());

  // Built by hand and sent asynchronously, because a blocking call would leave no time for other
  // calls. The 120 seconds given below replace the much shorter default timeout.
  QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.Application", "Open");
  open << uris << QVariantMap();
  QElapsedTimer clock;
  clock.start();
  QDBusPendingCallWatcher watcher(connection->asyncCall(open, 120000));
  bool opened = false;
  qint64 openedAt = -1;
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] {
    opened = true;
    openedAt = clock.elapsed();
  });
  // Property reads, one after another, while the pictures are checked.
  std::vector<qint64> answers;
  qint64 slowest = 0;
  QDBusInterface props(kService, kPath, "org.freedesktop.DBus.Properties", *connection);
  // Each read blocks until it is answered, so reads follow one another as fast as the program
  // replies. The time limit ends the loop if Open is not answered.
  while (!opened && clock.elapsed() < 120000) {
    const qint64 asked = clock.elapsed();
    const QDBusReply<QDBusVariant> count = props.call("Get", kService, QString("CardCount"));
    ASSERT_TRUE(count.isValid()) << count.error().message().toStdString();
    slowest = std::max(slowest, clock.elapsed() - asked);
    answers.push_back(clock.elapsed());
    // The reads do not run the event loop, and the watcher reports only from there. Without this
    // line `opened` would stay false until the time limit.
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(opened) << "Open was not answered";
  EXPECT_FALSE(watcher.isError()) << watcher.error().message().toStdString();
  EXPECT_EQ(property("UpNextKind").toString(), "image");
  // Leaves out reads that were answered after Open, for instance the last one of the loop.
  const auto during = std::count_if(answers.begin(), answers.end(), [&](qint64 at) { return at < openedAt; });
  // The pictures take seconds to check; a main thread busy with them would answer a handful.
  EXPECT_GE(openedAt, 500) << "the pictures were too quick to check to show anything";
  // Asks for one answer per 100 ms of checking: if Open took 3000 ms, at least 30 reads must have
  // been answered before it.
  EXPECT_GE(during, openedAt / 100) << "property reads answered while " << openedAt << " ms of checking ran";
  // Loose here (the machine is shared); bench_remote measures it.
  EXPECT_LT(slowest, 1000) << "the slowest property read while the pictures were checked, in ms";
}

// Compares the description the running program gives of itself with the XML file in the source
// tree. Only the names listed here are looked for, in both texts; arguments and types are not
// compared.
TEST_F(RemoteControlTest, TheInterfaceMatchesItsShippedDescription) {
  startTamberlo();
  QDBusInterface introspectable(kService, kPath, "org.freedesktop.DBus.Introspectable", *connection);
  const QDBusReply<QString> live = introspectable.call("Introspect");
  ASSERT_TRUE(live.isValid());
  QFile shipped(QString(TAMBERLO_SOURCE_DIR) + "/resources/dbus/org.tamberlo.Tamberlo.xml");
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const QString description = QString::fromUtf8(shipped.readAll());
  for (const char* member : {"Cut", "Fade", "LoadCard", "LoadCardById", "LoadCamera", "TakeCard", "SetCaption",
                             "RecordLoop", "GrabStill"}) {
    // The closing quote is part of the pattern, so "LoadCard" is not found merely because
    // "LoadCardById" is there.
    const QString method = QString("<method name=\"%1\"").arg(member);
    EXPECT_TRUE(live.value().contains(method)) << member;
    EXPECT_TRUE(description.contains(method)) << member;
  }
  for (const char* name : {"UpNextKind", "UpNextCaption", "UpNextCard", "OnAirKind", "OnAirCaption", "OnAirCard",
                           "Differs", "CardCount", "RecorderState", "CameraStatus", "LiveCameraState",
                           "LiveCameraStatus", "LiveCameraName"}) {
    const QString prop = QString("<property name=\"%1\"").arg(name);
    EXPECT_TRUE(live.value().contains(prop)) << name;
    EXPECT_TRUE(description.contains(prop)) << name;
  }
  EXPECT_TRUE(live.value().contains("org.freedesktop.Application"));
}

}  // namespace

#include "remote_control_test.moc"

// Qt needs an application object for the event loop, processes and D-Bus, so it is created before
// the tests and shared by them. The core one is enough, because filling and saving a QImage needs
// no window system.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
