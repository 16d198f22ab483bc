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
#include "app/shell/camera_setup_view.h"
#include "app/camera/extension_installer.h"
#include "app/library/card_library.h"
#include "app/shell/library_view.h"
#include "app/shell/live_video_tab.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/shell/loop_recorder_row.h"
#include "app/recording/recorder_state.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/model/app_model.h"
#include "app/shell/draft_editor.h"
#include "app/shell/frame_preview.h"
#include "app/library/movie_imports.h"
#include "platform/settings/settings.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/translations.h"
#include "tests/support/mnemonics.h"

using namespace tamberlo;
using tamberlo::testing::mnemonicOf;
using tamberlo::testing::withoutMnemonic;

namespace {

// Opens the real main window under a chosen locale and compares its texts, and turns status values
// and library messages into English and into the shown language without a window. The installed
// translation is state shared by the whole process: open() installs it before it builds the
// window, and TearDown() destroys the window before it returns to English. Statuses and messages
// are kept as data, with english() giving the fixed wording and shown() the wording for the
// installed language. The last test walks the menus and buttons in both languages and collects
// their Alt letters.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Tests use the window only after open(). Those that check status values or messages alone install
// the translation themselves and leave window empty, which TearDown() accepts.
class TranslatedWindowTest : public ::testing::Test {
 protected:
  // Points the library, the camera service and the settings into the temporary folder. This has to
  // come before open(), because the window builds its parts from them, and it keeps the user's own
  // cards and settings out of the test.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    // Nothing creates this folder, so the feeder finds no camera service and a camera running on
    // the machine cannot change the statuses.
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("no-camera").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    // Clears the arguments, so that no setting given on a command line plays a part.
    Settings::shared().setArguments({});
  }
  // The window goes first so that no widget lives through the change of language. English is then
  // put back for whichever test runs next in this process.
  void TearDown() override {
    window.reset();
    ui::installTranslations(kEnglish);
  }

  // expectTranslation is what installTranslations() should return: true when a translation was put
  // in place, false when the texts stay English. An ASSERT that fails here ends open() only, not
  // the test that called it.
  void open(const QLocale& locale, bool expectTranslation) {
    EXPECT_EQ(ui::installTranslations(locale), expectTranslation) << locale.name().toStdString();
    // The translation is already installed at this point, so texts set while the window is built
    // come out in its language. The assignment builds the new window before it destroys an old
    // one, so tests that open twice call window.reset() in between.
    window = std::make_unique<shell::MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The titles keep their & markers and the menu bar's order, so a comparison covers the words,
  // the Alt letters and the sequence together.
  QStringList menuTitles() const {
    QStringList titles;
    for (QAction* menu : window->menuBar()->actions()) titles << menu->text();
    return titles;
  }
  // This and setup() reach through the window without a check, so they may be called only after
  // open() has made one.
  shell::LiveVideoTab& tab() const { return *window->content()->liveVideoTab(); }
  shell::CameraSetupView& setup() const { return *window->content()->cameraSetup(); }

  QTemporaryDir dir;
  std::unique_ptr<shell::MainWindow> window;
};

TEST_F(TranslatedWindowTest, GermanWindowShowsItsMainTextsInGerman) {
  open(kGerman, true);
  // The & in these texts marks the Alt letter, so the comparisons also fix the German letters: D,
  // K and H for the menus, L for the fade button and S for the cut button.
  EXPECT_EQ(menuTitles(), QStringList({"&Datei", "&Kamera", "&Hilfe"}));
  EXPECT_EQ(tab().fadeButton()->text(), "Überb&lenden");
  EXPECT_EQ(tab().cutButton()->text(), "&Schnitt");
  EXPECT_EQ(tab().draftPreview()->title(), "Als Nächstes (wie auf Sendung)") << "Up Next went on air at start";
  EXPECT_EQ(tab().livePreview()->title(), "Auf Sendung");
  EXPECT_EQ(tab().editor()->chooseImageButton()->text(), "Bild oder Film &wählen …");
  EXPECT_EQ(tab().recorderRow()->recordButton()->text(), "Schleife a&ufnehmen");
  EXPECT_EQ(window->content()->libraryView()->saveButton()->text(), "Als Karte s&peichern");
  EXPECT_EQ(setup().installerStatus()->text(), "Nicht geprüft");
  // Takes the last entry of the last menu, so this also holds About to its place at the end of the
  // help menu.
  QAction* about = window->menuBar()->actions().back()->menu()->actions().back();
  EXPECT_EQ(about->text(), "&Über Tamberlo");

  // The camera's status: German in the window, English for remote control and the log.
  camera::CameraFeeder& feeder = window->content()->model().feeder();
  // The feeder reports its first status some time after the window opens. qWaitFor() runs the
  // event loop meanwhile, without which a queued status would not arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !feeder.status().english().isEmpty(); }, 10000));
  // From here to the comparisons no events are processed, so the English text, the shown text and
  // the label can be compared as one and the same status.
  const QString english = feeder.status().english();
  EXPECT_EQ(setup().feederStatus()->text(), feeder.status().shown());
  EXPECT_NE(setup().feederStatus()->text(), english) << english.toStdString();
  // Which status comes first depends on how the attempt to reach the camera ends, so the three
  // beginnings that an English status may have here are accepted. A German text in english() would
  // fail.
  EXPECT_TRUE(english.startsWith("Camera") || english.startsWith("Not") || english.startsWith("Cannot"))
      << english.toStdString();

  // Screen readers hear the words without the mnemonic's marker.
  QAccessibleInterface* cut = QAccessible::queryAccessibleInterface(tab().cutButton());
  // A null interface would crash the next line, so this has to be an ASSERT.
  ASSERT_NE(cut, nullptr);
  // The button's text is "&Schnitt"; the accessible name must have lost the marker.
  EXPECT_EQ(cut->text(QAccessible::Name), "Schnitt");
}

TEST_F(TranslatedWindowTest, EnglishOrAnUntranslatedLanguageStaysEnglishSilently) {
  // French stands for a language without a translation and the C locale for a system with no
  // language set. Both must give false from installTranslations(), as English does, and show the
  // same English texts.
  for (const QLocale& locale : {kEnglish, QLocale(QLocale::French, QLocale::France), QLocale::c()}) {
    SCOPED_TRACE(locale.name().toStdString());
    open(locale, false);
    EXPECT_EQ(menuTitles(), QStringList({"&File", "&Camera", "&Help"}));
    EXPECT_EQ(tab().fadeButton()->text(), "Fa&de");
    EXPECT_EQ(tab().cutButton()->text(), "C&ut");
    EXPECT_EQ(tab().livePreview()->title(), "On Air");
    EXPECT_EQ(setup().installerStatus()->text(), "Not checked");
    // Each round starts without a window, so the next language is not installed under one that is
    // still open.
    window.reset();
  }
  // German loaded and then English again: nothing of the German stays.
  open(kGerman, true);
  // The German window is destroyed before English is installed, so the check that follows sees
  // only what a newly built window shows.
  window.reset();
  open(kEnglish, false);
  // A German translation still installed would show here as "Als Nächstes (wie auf Sendung)".
  EXPECT_EQ(tab().draftPreview()->title(), "Up Next (same as On Air)");
}

// Models keep their status as data. Its English words (remote control, `--status`, the log) are
// exactly those peers and scripts have always read, in any language; the window shows the same
// status in German, the reason and the camera's name inside it as they came.
TEST_F(TranslatedWindowTest, StatusDataHasItsEnglishWordsAndItsGermanOnes) {
  // No window is needed, because shown() translates the status values themselves. If German could
  // not be installed, each row's German check would fail, so the test stops here instead.
  ASSERT_TRUE(ui::installTranslations(kGerman));
  using Feeder = camera::FeederStatus::Kind;
  using Recorder = recording::RecorderStatus::Kind;
  using Live = recording::LiveCameraStatus::Kind;
  using recording::LoopRecorder;
  using recording::RecorderState;
  using recording::RecorderStatus;
  // These helpers have empty defaults, so each row of the table names only the parts its kind of
  // status uses.
  const auto feeder = [](Feeder kind, QString argument = {}) { return camera::FeederStatus{kind, argument}; };
  const auto recorder = [](Recorder kind, QString argument = {}) { return RecorderStatus{kind, argument}; };
  using Installer = camera::InstallerStatus::Kind;
  // Has two arguments because replacing needs both versions: "1.0" and "1.1" give "Replacing 1.0
  // with 1.1…".
  const auto installer = [](Installer kind, QString argument = {}, QString second = {}) {
    return camera::InstallerStatus{kind, argument, second};
  };
  // The camera and the reason are separate parts, so a row such as couldNotOpen can check that
  // both reach the sentence in the right order.
  const auto live = [](Live kind, QString camera = {}, QString reason = {}) {
    return recording::LiveCameraStatus{kind, camera, reason};
  };
  // The first two members are plain strings worked out while the table is built, with German
  // installed. Changing the language later does not alter them, so new rows must be added here and
  // not after the switch to English below.
  const struct {
    QString english;
    QString shown;
    // Exact wording, because scripts and remote peers read these texts; changing a sentence in the
    // program means changing it here on purpose.
    QString expectedEnglish;
    QString expectedGerman;  // empty: only that it is translated
  } cases[] = {
      {feeder(Feeder::none).english(), feeder(Feeder::none).shown(), "", ""},
      {feeder(Feeder::notConnected).english(), feeder(Feeder::notConnected).shown(), "Not connected", ""},
      {feeder(Feeder::cameraNotFound).english(), feeder(Feeder::cameraNotFound).shown(),
       "Camera not found. Is the extension installed and running (systemctl --user status tamberlo-camera-extension)?", ""},
      {feeder(Feeder::feeding).english(), feeder(Feeder::feeding).shown(), "Feeding camera", ""},
      {feeder(Feeder::cameraBusy).english(), feeder(Feeder::cameraBusy).shown(), "The camera is busy: too many clients", ""},
      {feeder(Feeder::cameraRefused, "denied").english(), feeder(Feeder::cameraRefused, "denied").shown(),
       "Cannot reach the camera: denied", "Die Kamera ist nicht erreichbar: denied"},
      {feeder(Feeder::anotherProgramFeeding).english(), feeder(Feeder::anotherProgramFeeding).shown(),
       "Another program is feeding the camera", ""},
      {feeder(Feeder::permissionDenied).english(), feeder(Feeder::permissionDenied).shown(),
       "Camera permission denied (join the video group, or allow camera access in the desktop's privacy settings)", ""},
      {feeder(Feeder::noInputStream, "2").english(), feeder(Feeder::noInputStream, "2").shown(),
       "Camera has no input stream (2 stream(s) found)", ""},
      {feeder(Feeder::cannotOpenInput, "EBUSY").english(), feeder(Feeder::cannotOpenInput, "EBUSY").shown(),
       "Could not open the camera input (EBUSY)", "Der Kameraeingang konnte nicht geöffnet werden (EBUSY)"},
      {feeder(Feeder::cannotStartInput, "EIO").english(), feeder(Feeder::cannotStartInput, "EIO").shown(),
       "Could not start the camera input (EIO)", ""},
      // A reason that looks like a template stays as it came.
      {feeder(Feeder::cameraRefused, "%1 %2").english(), feeder(Feeder::cameraRefused, "%1 %2").shown(),
       "Cannot reach the camera: %1 %2", "Die Kamera ist nicht erreichbar: %1 %2"},
      {recorder(Recorder::none).english(), recorder(Recorder::none).shown(), "", ""},
      {recorder(Recorder::noCamera).english(), recorder(Recorder::noCamera).shown(), "No camera found",
       "Keine Kamera gefunden"},
      {recorder(Recorder::accessRefused).english(), recorder(Recorder::accessRefused).shown(),
       "Camera access was refused: allow Tamberlo to use the camera in the system's privacy settings", ""},
      {recorder(Recorder::recordingFrom, "Desk Camera").english(), recorder(Recorder::recordingFrom, "Desk Camera").shown(),
       "Recording from Desk Camera", "Aufnahme von Desk Camera"},
      {recorder(Recorder::stillFrom, "Desk Camera").english(), recorder(Recorder::stillFrom, "Desk Camera").shown(),
       "Still from Desk Camera", "Standbild von Desk Camera"},
      {recorder(Recorder::couldNotOpen, "Desk Camera").english(), recorder(Recorder::couldNotOpen, "Desk Camera").shown(),
       "Could not open Desk Camera", "Desk Camera konnte nicht geöffnet werden"},
      {recorder(Recorder::cameraStopped).english(), recorder(Recorder::cameraStopped).shown(),
       "The camera stopped sending video", ""},
      {recorder(Recorder::couldNotCreateFile).english(), recorder(Recorder::couldNotCreateFile).shown(),
       "Could not create the loop file", ""},
      {recorder(Recorder::couldNotSetUpEncoder).english(), recorder(Recorder::couldNotSetUpEncoder).shown(),
       "Could not set up the encoder", ""},
      {recorder(Recorder::couldNotStartEncoder).english(), recorder(Recorder::couldNotStartEncoder).shown(),
       "Could not start the encoder", ""},
      {recorder(Recorder::tooShort).english(), recorder(Recorder::tooShort).shown(), "The recording was too short", ""},
      {recorder(Recorder::couldNotSave).english(), recorder(Recorder::couldNotSave).shown(),
       "Could not save the loop: unknown error", "Die Schleife konnte nicht gespeichert werden: unbekannter Fehler"},
      {recorder(Recorder::couldNotSave, "disk full").english(), recorder(Recorder::couldNotSave, "disk full").shown(),
       "Could not save the loop: disk full", "Die Schleife konnte nicht gespeichert werden: disk full"},
      {recorder(Recorder::couldNotReadFrame).english(), recorder(Recorder::couldNotReadFrame).shown(),
       "Could not read the camera's frame", ""},
      {recorder(Recorder::cannotStoreLoop, "the disk is full").english(),
       recorder(Recorder::cannotStoreLoop, "the disk is full").shown(), "Cannot store the loop: the disk is full", ""},
      {recorder(Recorder::cannotStoreStill, "the disk is full").english(),
       recorder(Recorder::cannotStoreStill, "the disk is full").shown(), "Cannot store the still: the disk is full", ""},
      {LoopRecorder::stateText(RecorderState::recording(5), {}), LoopRecorder::shownStateText(RecorderState::recording(5), {}),
       "● Recording, 5 s left", "● Aufnahme, noch 5 s"},
      {LoopRecorder::stateText(RecorderState::startingIn(3), recorder(Recorder::recordingFrom, "Cam")),
       LoopRecorder::shownStateText(RecorderState::startingIn(3), recorder(Recorder::recordingFrom, "Cam")),
       "Starting in 3…", ""},
      {LoopRecorder::stateText(RecorderState::finishing(), {}), LoopRecorder::shownStateText(RecorderState::finishing(), {}),
       "Saving…", ""},
      {live(Live::none).english(), live(Live::none).shown(), "", ""},
      {live(Live::opening, "Desk Camera").english(), live(Live::opening, "Desk Camera").shown(), "Opening Desk Camera…", ""},
      {live(Live::live, "Desk Camera").english(), live(Live::live, "Desk Camera").shown(), "Live from Desk Camera",
       "Live von Desk Camera"},
      {live(Live::wentAway, "Desk Camera").english(), live(Live::wentAway, "Desk Camera").shown(),
       "Desk Camera went away: plug it back in to go on",
       "Desk Camera ist weg: Schließen Sie sie wieder an, um weiterzumachen"},
      {live(Live::stopped, "Desk Camera").english(), live(Live::stopped, "Desk Camera").shown(),
       "Desk Camera stopped sending video", ""},
      {live(Live::busy, "Desk Camera").english(), live(Live::busy, "Desk Camera").shown(),
       "Desk Camera is in use by another program", ""},
      {live(Live::couldNotOpen, "Desk Camera", "No such device").english(),
       live(Live::couldNotOpen, "Desk Camera", "No such device").shown(), "Could not open Desk Camera: No such device", ""},
      {live(Live::noCamera).english(), live(Live::noCamera).shown(), "No camera found", "Keine Kamera gefunden"},
      {installer(Installer::notChecked).english(), installer(Installer::notChecked).shown(), "Not checked",
       "Nicht geprüft"},
      {installer(Installer::requestingInstall).english(), installer(Installer::requestingInstall).shown(),
       "Requesting install…", ""},
      {installer(Installer::replacing, "1.0", "1.1").english(), installer(Installer::replacing, "1.0", "1.1").shown(),
       "Replacing 1.0 with 1.1…", ""},
      {installer(Installer::finished, "7").english(), installer(Installer::finished, "7").shown(), "Finished (7)", ""},
      {library::ImportProgress{"clip.mp4", 40, 0}.english(), library::ImportProgress{"clip.mp4", 40, 0}.shown(),
       "Converting clip.mp4: 40 %", ""},
      {library::ImportProgress{"clip.mp4", 5, 2}.english(), library::ImportProgress{"clip.mp4", 5, 2}.shown(),
       "Converting clip.mp4: 5 % (2 more waiting)", ""},
      // The manager's words may hold a placeholder: they stay as they came.
      {installer(Installer::removalFailed, "Unit %1 failed").english(),
       installer(Installer::removalFailed, "Unit %1 failed").shown(),
       "Unit %1 failed. See systemctl --user status tamberlo-camera-extension", ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message by its English text. The rows for an empty status have an
    // empty name.
    SCOPED_TRACE(c.expectedEnglish.toStdString());
    EXPECT_EQ(c.english, c.expectedEnglish);
    // Rows without an expected German sentence still go through the check below, so a sentence
    // missing from the translation is noticed either way.
    if (!c.expectedGerman.isEmpty()) EXPECT_EQ(c.shown, c.expectedGerman);
    // An empty status has to be empty in both forms. For the others the shown text must differ
    // from the English, so a status whose German happens to be the same words could not be listed
    // here as it is.
    if (c.expectedEnglish.isEmpty())
      EXPECT_TRUE(c.shown.isEmpty());
    else
      EXPECT_NE(c.shown, c.english) << "no German for it";
  }
  // Translations installed or not, the English stays English.
  ui::installTranslations(kEnglish);
  // The same kind of status that was German in the table is English now. The sentence is therefore
  // chosen when shown() is called and not stored when the status is made.
  EXPECT_EQ(feeder(Feeder::cameraRefused, "denied").shown(), "Cannot reach the camera: denied");
  EXPECT_EQ(LoopRecorder::shownStateText(RecorderState::recording(5), {}), "● Recording, 5 s left");
}

// The library's problems are sentences kept as data, sentences inside them included: English for
// remote control and the terminal, German in the window, the system's own words as they came.
TEST_F(TranslatedWindowTest, LibraryProblemsAreDataInEnglishAndInGerman) {
  // German has to be installed before shown() is called; english() gives the same text with or
  // without it.
  ASSERT_TRUE(ui::installTranslations(kGerman));
  // Qt finds a translation by context and English source text together. This name and the
  // sentences below must match the entries in the German translation exactly, or shown() would
  // fall back to English.
  const char* context = "tamberlo::library::CardLibrary";
  // plain() marks words that are data, such as a file name, which appear unchanged in both
  // languages.
  const ui::Message notAPicture(context, "%1 is not a picture Tamberlo can read", {ui::Message::plain("photo.png")});
  // The second argument is itself a message, so it follows the language of the outer one: English
  // inside english() and German inside shown(). The file name appears twice because each sentence
  // fills in its own %1.
  const ui::Message cannotStore(context, "%1 cannot be stored: %2", {ui::Message::plain("photo.png"), notAPicture});
  EXPECT_EQ(cannotStore.english(), "photo.png cannot be stored: photo.png is not a picture Tamberlo can read");
  EXPECT_EQ(cannotStore.shown(), "photo.png kann nicht gespeichert werden: photo.png ist kein Bild, das Tamberlo lesen kann");
  const ui::Message cannotSave(context, "Tamberlo cannot save your cards: %1 (%2)",
                               {ui::Message::plain("the disk is full"), ui::Message::plain("/home/a/Tamberlo")});
  EXPECT_EQ(cannotSave.english(), "Tamberlo cannot save your cards: the disk is full (/home/a/Tamberlo)");
  // The sentence is German but the reason inside it stays "the disk is full", since it was passed
  // as plain words and not as a message of its own.
  EXPECT_EQ(cannotSave.shown(), "Tamberlo kann Ihre Karten nicht speichern: the disk is full (/home/a/Tamberlo)");
  // A file name that looks like a place is not filled in again.
  const ui::Message odd(context, "%1 cannot be opened: %2",
                        {ui::Message::plain("100%2.png"), ui::Message::plain("No such file")});
  // Filling in %1 first and then searching the result for %2 would also hit the file name and give
  // "100No such file.png cannot be opened: No such file". Both places have to be filled from the
  // original sentence.
  EXPECT_EQ(odd.english(), "100%2.png cannot be opened: No such file");
  // A message made without a sentence stands for no problem and is empty in both forms.
  EXPECT_TRUE(ui::Message().english().isEmpty() && ui::Message().shown().isEmpty());
}

// Alt+letter reaches each button and menu of the window once, in English and in German; every
// menu's entries have letters of their own.
TEST_F(TranslatedWindowTest, EveryButtonAndMenuHasItsOwnMnemonic) {
  // Each language is checked by itself, because translated texts carry other letters: Fade has D
  // in English and L in German.
  for (const auto& [locale, translated] : {std::pair{kEnglish, false}, std::pair{kGerman, true}}) {
    SCOPED_TRACE(locale.name().toStdString());
    open(locale, translated);
    // Menu titles and buttons share this one map, since both are reached by Alt+letter from the
    // same window. A button with the letter of a menu is therefore a clash.
    QMap<QChar, QString> claimed;
    // Takes the map as a parameter so that the same check serves the window's letters and the
    // entries of a single menu.
    const auto claim = [&](QMap<QChar, QString>& letters, const QString& text) {
      const QChar letter = mnemonicOf(text);
      EXPECT_FALSE(letter.isNull()) << text.toStdString() << " has no mnemonic";
      // Without this return the null letter would go into the map, and a second text without a
      // mnemonic would also be reported as a clash with the first.
      if (letter.isNull()) return;
      // The same words twice are one command in two places (Connect on the On Air box and below).
      EXPECT_TRUE(!letters.contains(letter) || letters.value(letter) == text)
          << text.toStdString() << " and " << letters.value(letter).toStdString();
      // Inserting again for the same words changes nothing. After a clash the later text takes the
      // letter, so a third text is compared with that one.
      letters.insert(letter, text);
    };
    for (QAction* menu : window->menuBar()->actions()) {
      claim(claimed, menu->text());
      // Sent by hand because the menu is not opened here. Entries that are filled in or renamed
      // when a menu is about to show are then as the user would see them.
      emit menu->menu()->aboutToShow();
      // A new map for each menu: entries compete only within their own menu, so two menus may use
      // the same letter.
      QMap<QChar, QString> entries;
      // An entry's text may carry its shortcut after a tab. section() keeps the part before it, so
      // a text like "Open\tCtrl+O" is judged as "Open". Separators have no text to judge and are
      // passed over.
      for (QAction* entry : menu->menu()->actions())
        if (!entry->isSeparator()) claim(entries, entry->text().section(u'\t', 0, 0));
    }
    int buttons = 0;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      // isVisibleTo() asks whether the button would show with the window, so hidden ones do not
      // claim a letter. Buttons without text have no place for a mnemonic and are left out too.
      if (!button->isVisibleTo(window.get()) || button->text().isEmpty()) continue;
      claim(claimed, button->text());
      ++buttons;
    }
    // Without a lower limit the test would also pass if the search found no buttons at all. The
    // count takes in each visible button with text, including two that share the same words.
    EXPECT_GE(buttons, 9) << "Choose Image, Clear, Fade, Cut, Save, Grab Still, Record Loop, Connect, Install, Remove";
    // Destroyed before the next round installs the other language.
    window.reset();
  }
}

}  // namespace
