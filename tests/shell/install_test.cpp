// An installed tree works on its own: `cmake --install` into a temporary prefix, then the
// installed program starts, fills a new library with the installed starter pictures and finds
// its installed help page.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prefix.isValid() && home.isValid());
    QProcess install;
    install.start("cmake", {"--install", TAMBERLO_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
  }

  // Runs the installed program until its window is up; returns what it logged.
  QString runUntilStartersAreIn(const QString& library) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAMBERLO_LIBRARY_DIR", library);
    env.insert("TAMBERLO_CAMERA_SERVICE_DIR", home.filePath("camera"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAMBERLO_LOG", "stderr");
    // No session bus: a Tamberlo running on the desktop must not take this start over.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(home.path());  // nothing may be found relative to the build tree
    app.start(prefix.filePath("bin/tamberlo"), {});
    EXPECT_TRUE(app.waitForStarted(10000));
    QString log;
    // The feeder's first status comes once the window has been shown, after every start-up check.
    const bool shown = QTest::qWaitFor(
        [&] {
          app.waitForReadyRead(100);  // no event loop in this test: read synchronously
          log += QString::fromUtf8(app.readAllStandardError());
          return log.contains("status: ");
        },
        30000);
    EXPECT_TRUE(shown) << log.toStdString();
    EXPECT_GE(QDir(library + "/Images").entryList(QDir::Files).size(), 9) << "the starter pictures were not found";
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();
    return log + QString::fromUtf8(app.readAllStandardError());
  }

  QTemporaryDir prefix;
  QTemporaryDir home;
};

TEST_F(InstalledTree, StartsWithItsStarterPicturesAndHelpPage) {
  for (const char* file : {"bin/tamberlo", "bin/tamberlo-camera", "bin/tamberlo-camera-extension",
                           "share/tamberlo/help/index.html", "share/tamberlo/translations/tamberlo_de.qm",
                           "share/applications/org.tamberlo.Tamberlo.desktop",
                           "share/metainfo/org.tamberlo.Tamberlo.metainfo.xml",
                           "share/icons/hicolor/scalable/apps/org.tamberlo.Tamberlo.svg",
                           "share/icons/hicolor/48x48/apps/org.tamberlo.Tamberlo.png",
                           "lib/modprobe.d/tamberlo.conf", "lib/modules-load.d/tamberlo.conf"}) {
    EXPECT_TRUE(QFileInfo::exists(prefix.filePath(file))) << file;
  }
  const QString log = runUntilStartersAreIn(home.filePath("library"));
  EXPECT_FALSE(log.contains("help page missing")) << log.toStdString();

  // The control: without its help page the same tree says so.
  ASSERT_TRUE(QFile::remove(prefix.filePath("share/tamberlo/help/index.html")));
  EXPECT_TRUE(runUntilStartersAreIn(home.filePath("library2")).contains("help page missing"));
}

TEST_F(InstalledTree, DesktopEntryAndMetainfoValidate) {
  for (const QStringList& check :
       {QStringList{"desktop-file-validate", prefix.filePath("share/applications/org.tamberlo.Tamberlo.desktop")},
        QStringList{"appstreamcli", "validate", "--no-net",
                    prefix.filePath("share/metainfo/org.tamberlo.Tamberlo.metainfo.xml")}}) {
    QProcess validator;
    validator.start(check.front(), check.mid(1));
    ASSERT_TRUE(validator.waitForFinished(60000)) << check.front().toStdString();
    EXPECT_EQ(validator.exitCode(), 0) << check.join(' ').toStdString() << "\n"
                                       << validator.readAllStandardOutput().toStdString();
  }
}

}  // namespace
