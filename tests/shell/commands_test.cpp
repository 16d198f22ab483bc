// The command layer as one table: in each state of Up Next, On Air, the saved cards and the
// recorder, which commands may run and, where one may not, the words that say why. The window's
// action of each command must agree: enabled exactly when allowed, its tooltip ending in the
// reason.
#include <QAction>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "app/library/card_library.h"
#include "app/recording/loop_recorder.h"
#include "app/shell/command_actions.h"
#include "app/model/commands.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"
#include "tests/recording/scripted_camera.h"
#include "tests/support/standalone_commands.h"

using namespace tamberlo;
using render::CardContent;
using model::Command;

namespace {

// These texts are compared whole with what whyUnavailable returns, so a full stop present in one
// and absent in another matters.
const QString kOnAirAlready = "Up Next is already on air.";
const QString kNoPicture = "Up Next has no picture";
const QString kNoCamera = "No camera found: plug in a webcam, or check that you may use it.";
const QString kBusy = "The recorder is busy.";
const QString kSaved = "Up Next is already a saved card";
const QString kCameraNoCard = "The camera has its own tile: it is no card";
const QString kShowsCamera = "Up Next shows the camera already";
const QString kNoConversion = "No movie is being converted";

// Builds library, stage, recorder, window and commands anew through make(), which each test calls
// before it uses them. The members are public because the table's arrange functions reach them
// through a CommandsTest reference, which protected access would not allow from a derived test
// class.
class CommandsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Set before anything is built, so that library and settings stay inside the temporary folder
    // and the user's own are left alone.
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
  }
  // Takes down what make() built: the window first, then the commands before the recorder, stage
  // and library they were given, and the library after the stage built on it. The members' own
  // destruction would drop the commands before the window. The variable is unset so that no later
  // test in this process inherits it.
  void TearDown() override {
    window.reset();
    commands.reset();
    recorder.reset();
    stage.reset();
    library.reset();
    qunsetenv("TAMBERLO_LIBRARY_DIR");
  }

  // A fresh library and stage; a recorder over a camera list with `cameras` entries.
  void make(int cameras) {
    // The old objects go in the same order as in TearDown. Assigning the new library straight away
    // would destroy the old one while the old stage still stood on it.
    window.reset();
    commands.reset();
    recorder.reset();
    stage.reset();
    library.reset();
    // A library of its own each time: what one row saved is no card of the next.
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath(QString("library-%1").arg(++libraries)).toUtf8());
    // No starter cards, so the library begins empty and card numbers count only what a test adds.
    library = std::make_unique<library::CardLibrary>(QList<library::Starter>{});
    stage = std::make_unique<stage::Stage>(*library, QStringLiteral("video"), nullptr, QSizeF(1280, 720));
    std::vector<capture::CaptureDeviceRef> devices;
    // Any positive count gives this one camera; its id "cam-a" is the one the still row passes to
    // grabStill.
    if (cameras > 0) devices.push_back(recording::testing::ScriptedCamera::device("cam-a", "Desk Camera"));
    recorder = std::make_unique<recording::LoopRecorder>(std::make_shared<recording::testing::ScriptedCamera>(devices));
    window = std::make_unique<QWidget>();
    commands = std::make_unique<tamberlo::testing::StandaloneCommands>(*stage, *library, *recorder, window.get(),
                                                                      [](int) {}, [] {});
  }

  // Imports a real PNG through the current library, so the content refers to a picture that
  // library holds. Call it after make(). A failed save is an EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  CardContent picture() {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString source = dir.filePath("picture.png");
    EXPECT_TRUE(image.save(source));
    return CardContent{library->importImage(source), "Picture", std::nullopt};
  }

  // Declared first, so it is destroyed last, after everything that keeps files in it.
  QTemporaryDir dir;
  int libraries = 0;
  std::unique_ptr<library::CardLibrary> library;
  std::unique_ptr<stage::Stage> stage;
  std::unique_ptr<recording::LoopRecorder> recorder;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<tamberlo::testing::StandaloneCommands> commands;
};

TEST_F(CommandsTest, EachStateAllowsItsCommandsAndSaysWhyNotForTheOthers) {
  struct Row {
    const char* state;
    int cameras;
    // Runs after make() and brings the fresh objects into the row's state.
    std::function<void(CommandsTest&)> arrange;
    // The reason for each command that may not run; every other command may.
    std::map<Command, QString> refused;
  };
  const Row rows[] = {
      {"a caption already on air, no camera",
       0,
       [](CommandsTest& t) {
         // Taking the draft leaves the same content in Up Next and On Air, which is why both cut
         // and fade are refused.
         t.stage->setDraft({std::nullopt, "Back soon", std::nullopt});
         t.stage->take(false);
       },
       {{Command::cut, kOnAirAlready},
        {Command::fade, kOnAirAlready},
        {Command::clearMedia, kNoPicture},
        {Command::grabStill, kNoCamera},
        {Command::recordLoop, kNoCamera},
        {Command::cameraInset, kNoCamera},
        {Command::cancelImport, kNoConversion}}},
      {"a new caption, a camera",
       1,
       [](CommandsTest& t) { t.stage->setDraft({std::nullopt, "Back in 5", std::nullopt}); },
       {{Command::clearMedia, kNoPicture}, {Command::cancelImport, kNoConversion}}},
      {"a saved picture card",
       1,
       [](CommandsTest& t) {
         // The same content is saved and then put in Up Next, so saving it again is refused;
         // clearMedia is allowed because there is a picture.
         const CardContent card = t.picture();
         t.library->addCard(card);
         t.stage->setDraft(card);
       },
       {{Command::saveUpNext, kSaved}, {Command::cancelImport, kNoConversion}}},
      {"the camera in Up Next",
       1,
       [](CommandsTest& t) { t.stage->setDraft(render::liveCameraContent()); },
       {{Command::clearMedia, kNoPicture},
        {Command::saveUpNext, kCameraNoCard},
        {Command::cameraInset, kShowsCamera},
        {Command::cancelImport, kNoConversion}}},
      {"the corner on, then the camera in Up Next: switching it off still can",
       1,
       [](CommandsTest& t) {
         // The inset has to go on while Up Next is still a caption: as the row above shows, with
         // the camera there it can no longer be switched on. A failing ASSERT leaves only this
         // lambda, and the row's checks still run.
         t.stage->setDraft({std::nullopt, "Hello", std::nullopt});
         ASSERT_TRUE(t.commands->commands().setInset(true));
         t.stage->setDraft(render::liveCameraContent("Hello"));
       },
       {{Command::clearMedia, kNoPicture}, {Command::saveUpNext, kCameraNoCard}, {Command::cancelImport, kNoConversion}}},
      {"a still counting down",
       1,
       [](CommandsTest& t) {
         t.stage->setDraft({std::nullopt, "Smile", std::nullopt});
         t.recorder->grabStill("cam-a", [](auto) {});
         // Guards the row itself: were the recorder idle, the busy reasons below would fail for a
         // misleading cause.
         ASSERT_FALSE(t.recorder->state().isIdle());
       },
       {{Command::clearMedia, kNoPicture},
        {Command::grabStill, kBusy},
        {Command::recordLoop, kBusy},
        {Command::cancelImport, kNoConversion}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    make(row.cameras);
    row.arrange(*this);
    const model::Commands& layer = commands->commands();
    // Goes through all of kCommands and not just the refused ones, so a command missing from a
    // row's map is required to be allowed.
    for (Command command : model::kCommands) {
      SCOPED_TRACE(int(command));
      const auto refused = row.refused.find(command);
      // An empty string stands for "may run", both in the table and in the layer's answer.
      const QString expected = refused == row.refused.end() ? QString() : refused->second;
      EXPECT_EQ(layer.whyUnavailable(command), expected);
      QAction* action = commands->actions().action(command);
      EXPECT_EQ(action->isEnabled(), expected.isEmpty());
      // Only the end is compared, since the tooltip may carry other text before the reason.
      if (!expected.isEmpty()) EXPECT_TRUE(action->toolTip().endsWith(expected)) << action->toolTip().toStdString();
    }
  }
}

// A refused command changes nothing, from the layer or through its action.
TEST_F(CommandsTest, ARefusedCommandChangesNothing) {
  // With no camera, the inset is refused as well.
  make(0);
  const CardContent onAir{std::nullopt, "On air", std::nullopt};
  stage->setDraft(onAir);
  stage->take(false);
  // Copied after the take, as the state that every refused command below must leave alone.
  const CardContent upNext = stage->draft();
  EXPECT_FALSE(commands->commands().take(true));
  // trigger() returns nothing, so whether the action was really refused shows only in the state
  // checks at the end.
  commands->actions().action(Command::cut)->trigger();
  commands->actions().action(Command::clearMedia)->trigger();
  EXPECT_FALSE(commands->commands().setInset(true)) << "no camera";
  EXPECT_FALSE(commands->commands().cancelImport());
  EXPECT_FALSE(commands->commands().loadCard(1));
  // Stops here if nothing is on air, because the next line dereferences it.
  ASSERT_TRUE(stage->live());
  EXPECT_EQ(*stage->live(), onAir);
  EXPECT_EQ(stage->draft(), upNext);
  EXPECT_FALSE(stage->draftInset().on);
}

// Ctrl+1…9: a key loads its card while a card sits at its place, and says why not otherwise.
TEST_F(CommandsTest, CardKeysFollowTheNumberOfCards) {
  make(0);
  // With two cards, 0 and 3 lie just outside the valid numbers on either side; an empty library
  // has a reason of its own.
  const struct {
    int cards;
    int number;
    QString why;
  } cases[] = {
      {0, 1, "There are no saved cards"},
      {2, 1, ""},
      {2, 2, ""},
      {2, 3, "No saved card has this number"},
      {9, 9, ""},
      {2, 0, "No saved card has this number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1 cards, card %2").arg(c.cards).arg(c.number).toStdString());
    make(0);
    // Captions count from 1 like the keys, so card number 2 must load "Card 2".
    for (int i = 0; i < c.cards; ++i) library->addCard({std::nullopt, QString("Card %1").arg(i + 1), std::nullopt});
    // A marker that no saved card carries: if it is still there afterwards, nothing was loaded.
    stage->setDraft({std::nullopt, "Typed", std::nullopt});
    EXPECT_EQ(commands->commands().whyNoCard(c.number), c.why);
    // Number 0 has no key to press, so it goes straight to the layer, which must refuse it by
    // itself.
    if (c.number >= 1 && c.number <= model::Commands::kNumberedCards) {
      QAction* key = commands->actions().cardAction(c.number);
      EXPECT_EQ(key->isEnabled(), c.why.isEmpty());
      // Pressed even when disabled, to show that a refused key leaves Up Next as it was.
      key->trigger();
    } else {
      commands->commands().loadCard(c.number);
    }
    // With two cards, number 2 leaves "Card 2" in Up Next, and number 3 leaves "Typed".
    EXPECT_EQ(stage->draft().caption, c.why.isEmpty() ? QString("Card %1").arg(c.number) : QString("Typed"));
  }
}

}  // namespace
