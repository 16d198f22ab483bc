// The window in the user's language: the German translation loaded as at start, the real window
// on Qt's offscreen platform, and English where no translation applies. Texts for remote control
// stay English whatever the window shows, and every Alt+letter reaches one control.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/camera/camera_feeder.h"
#include "app/camera/camera_setup_view.h"
#include "app/library/card_library.h"
#include "app/library/library_view.h"
#include "app/recording/live_video_tab.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/loop_recorder_row.h"
#include "app/recording/recorder_state.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/stage/app_model.h"
#include "app/stage/draft_editor.h"
#include "app/stage/frame_preview.h"
#include "platform/settings/settings.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/translations.h"
#include "tests/support/mnemonics.h"

using namespace tamberlo;
using tamberlo::testing::mnemonicOf;
using tamberlo::testing::withoutMnemonic;

namespace {

const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

class TranslatedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("no-camera").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
  }
  void TearDown() override {
    window.reset();
    ui::installTranslations(kEnglish);
  }

  void open(const QLocale& locale, bool expectTranslation) {
    EXPECT_EQ(ui::installTranslations(locale), expectTranslation) << locale.name().toStdString();
    window = std::make_unique<shell::MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  QStringList menuTitles() const {
    QStringList titles;
    for (QAction* menu : window->menuBar()->actions()) titles << menu->text();
    return titles;
  }
  recording::LiveVideoTab& tab() const { return *window->content()->liveVideoTab(); }
  camera::CameraSetupView& setup() const { return *window->content()->cameraSetup(); }

  QTemporaryDir dir;
  std::unique_ptr<shell::MainWindow> window;
};

TEST_F(TranslatedWindowTest, GermanWindowShowsItsMainTextsInGerman) {
  open(kGerman, true);
  EXPECT_EQ(menuTitles(), QStringList({"&Datei", "&Kamera", "&Hilfe"}));
  EXPECT_EQ(tab().fadeButton()->text(), "Überb&lenden");
  EXPECT_EQ(tab().cutButton()->text(), "&Schnitt");
  EXPECT_EQ(tab().draftPreview()->title(), "Als Nächstes (wie auf Sendung)") << "Up Next went on air at start";
  EXPECT_EQ(tab().livePreview()->title(), "Auf Sendung");
  EXPECT_EQ(tab().editor()->chooseImageButton()->text(), "Bild oder Film &wählen …");
  EXPECT_EQ(tab().recorderRow()->recordButton()->text(), "Schleife a&ufnehmen");
  EXPECT_EQ(window->content()->libraryView()->saveButton()->text(), "Als Karte s&peichern");
  EXPECT_EQ(setup().installerStatus()->text(), "Nicht geprüft");
  QAction* about = window->menuBar()->actions().back()->menu()->actions().back();
  EXPECT_EQ(about->text(), "&Über Tamberlo");

  // The camera's status: German in the window, English for remote control and the log.
  camera::CameraFeeder& feeder = window->content()->model().feeder();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !feeder.status().isEmpty(); }, 10000));
  const QString english = feeder.status();
  EXPECT_EQ(setup().feederStatus()->text(), camera::CameraFeeder::shownStatus(english));
  EXPECT_NE(setup().feederStatus()->text(), english) << english.toStdString();
  EXPECT_TRUE(english.startsWith("Camera") || english.startsWith("Not") || english.startsWith("Cannot"))
      << english.toStdString();

  // Screen readers hear the words without the mnemonic's marker.
  QAccessibleInterface* cut = QAccessible::queryAccessibleInterface(tab().cutButton());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->text(QAccessible::Name), "Schnitt");
}

TEST_F(TranslatedWindowTest, EnglishOrAnUntranslatedLanguageStaysEnglishSilently) {
  for (const QLocale& locale : {kEnglish, QLocale(QLocale::French, QLocale::France), QLocale::c()}) {
    SCOPED_TRACE(locale.name().toStdString());
    open(locale, false);
    EXPECT_EQ(menuTitles(), QStringList({"&File", "&Camera", "&Help"}));
    EXPECT_EQ(tab().fadeButton()->text(), "Fa&de");
    EXPECT_EQ(tab().cutButton()->text(), "C&ut");
    EXPECT_EQ(tab().livePreview()->title(), "On Air");
    EXPECT_EQ(setup().installerStatus()->text(), "Not checked");
    window.reset();
  }
  // German loaded and then English again: nothing of the German stays.
  open(kGerman, true);
  window.reset();
  open(kEnglish, false);
  EXPECT_EQ(tab().draftPreview()->title(), "Up Next (same as On Air)");
}

// What models keep in English (for remote control, the log and the terminal) is shown in German
// in the window, including the reason inside a message and the camera's name after a prefix.
TEST_F(TranslatedWindowTest, EnglishModelTextsAreShownInGerman) {
  ASSERT_TRUE(ui::installTranslations(kGerman));
  using recording::LoopRecorder;
  using recording::LoopRecorderRow;
  using recording::RecorderState;
  const struct {
    QString shown;
    QString expected;
  } cases[] = {
      {library::CardLibrary::shown("photo.png cannot be stored: photo.png is not a picture Tamberlo can read"),
       "photo.png kann nicht gespeichert werden: photo.png ist kein Bild, das Tamberlo lesen kann"},
      {library::CardLibrary::shown("Tamberlo cannot save your cards: the disk is full (/home/a/Tamberlo)"),
       "Tamberlo kann Ihre Karten nicht speichern: the disk is full (/home/a/Tamberlo)"},
      {LoopRecorder::shownStatus(QString::fromUtf8(LoopRecorder::kRecordingFrom) + "Desk Camera"),
       "Aufnahme von Desk Camera"},
      {LoopRecorder::shownStatus(QString::fromUtf8(LoopRecorder::kStillFrom) + "Desk Camera"),
       "Standbild von Desk Camera"},
      {LoopRecorder::shownStatus(QString::fromUtf8(LoopRecorder::kCouldNotOpen) + "Desk Camera"),
       "Desk Camera konnte nicht geöffnet werden"},
      {LoopRecorder::shownStatus(QString::fromUtf8(LoopRecorder::kCouldNotSave) +
                                 QString::fromUtf8(LoopRecorder::kUnknownError)),
       "Die Schleife konnte nicht gespeichert werden: unbekannter Fehler"},
      {LoopRecorder::shownStatus(QString::fromUtf8(LoopRecorder::kNoCamera)), "Keine Kamera gefunden"},
      {camera::CameraFeeder::shownStatus(QString::fromUtf8(camera::CameraFeeder::kCameraRefusedPrefix) + "denied"),
       "Die Kamera ist nicht erreichbar: denied"},
      {camera::CameraFeeder::shownStatus(QString::fromUtf8(camera::CameraFeeder::kCannotOpenInput).arg("EBUSY")),
       "Der Kameraeingang konnte nicht geöffnet werden (EBUSY)"},
      {camera::CameraFeeder::shownStatus("A text of the service %1 %2"), "A text of the service %1 %2"},
      {LoopRecorderRow::shownStateLabel(RecorderState::recording(5), QString()), "● Aufnahme, noch 5 s"},
      {recording::LiveCamera::shownStatus(QString::fromUtf8(recording::LiveCamera::kWentAway).arg("Desk Camera")),
       "Desk Camera ist weg: Schließen Sie sie wieder an, um weiterzumachen"},
      {recording::LiveCamera::shownStatus(QString::fromUtf8(recording::LiveCamera::kLive).arg("Desk Camera")),
       "Live von Desk Camera"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
  EXPECT_EQ(LoopRecorderRow::stateLabel(RecorderState::recording(5), QString()), "● Recording, 5 s left")
      << "remote control hears English";
}

// Alt+letter reaches each button and menu of the window once, in English and in German; every
// menu's entries have letters of their own.
TEST_F(TranslatedWindowTest, EveryButtonAndMenuHasItsOwnMnemonic) {
  for (const auto& [locale, translated] : {std::pair{kEnglish, false}, std::pair{kGerman, true}}) {
    SCOPED_TRACE(locale.name().toStdString());
    open(locale, translated);
    QMap<QChar, QString> claimed;
    const auto claim = [&](QMap<QChar, QString>& letters, const QString& text) {
      const QChar letter = mnemonicOf(text);
      EXPECT_FALSE(letter.isNull()) << text.toStdString() << " has no mnemonic";
      if (letter.isNull()) return;
      // The same words twice are one command in two places (Connect on the On Air box and below).
      EXPECT_TRUE(!letters.contains(letter) || letters.value(letter) == text)
          << text.toStdString() << " and " << letters.value(letter).toStdString();
      letters.insert(letter, text);
    };
    for (QAction* menu : window->menuBar()->actions()) {
      claim(claimed, menu->text());
      emit menu->menu()->aboutToShow();
      QMap<QChar, QString> entries;
      for (QAction* entry : menu->menu()->actions())
        if (!entry->isSeparator()) claim(entries, entry->text().section(u'\t', 0, 0));
    }
    int buttons = 0;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (!button->isVisibleTo(window.get()) || button->text().isEmpty()) continue;
      claim(claimed, button->text());
      ++buttons;
    }
    EXPECT_GE(buttons, 9) << "Choose Image, Clear, Fade, Cut, Save, Grab Still, Record Loop, Connect, Install, Remove";
    window.reset();
  }
}

}  // namespace
