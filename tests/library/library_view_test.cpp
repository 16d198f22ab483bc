// The saved-cards section in a real window on the offscreen platform, against the real library,
// stage and renderer: header and empty text, frames, badges, window-wide number shortcuts, the
// tile menu, double-click, the remembered tile width, how narrowly changes reach the grid, and
// that only the thumbnails in view are drawn and kept within the budget.
#include "app/shell/library_view.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUuid>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "app/shell/card_grid_model.h"
#include "app/shell/card_grid_view.h"
#include "app/library/card_library.h"
#include "app/shell/card_list_model.h"
#include "app/shell/card_tile.h"
#include "app/shell/card_tile_delegate.h"
#include "app/library/library_document.h"
#include "app/shell/number_shortcut.h"
#include "app/library/thumbnail_cache.h"
#include "app/library/thumbnail_renderer.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"
#include "platform/ui/palette.h"
#include "app/recording/loop_recorder.h"
#include "tests/recording/scripted_camera.h"
#include "tests/support/mnemonics.h"
#include "tests/support/standalone_commands.h"

using namespace tamberlo;
using library::Card;
using render::CardContent;
using shell::CardGridModel;
using shell::CardGridView;
using library::CardLibrary;
using shell::CardListModel;
using shell::CardTile;
using shell::CardTileDelegate;
using shell::LibraryView;
using shell::NumberShortcut;
using library::ThumbnailCache;
using library::ThumbnailKey;
using shell::TileFrame;

namespace {

const QString kActivateHelp = QStringLiteral("double-click to fade on air");

class LibraryViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir_.filePath(QStringLiteral("library")).toUtf8());
    settingsPath_ = dir_.filePath(QStringLiteral("settings.ini"));
    Settings::shared().useFile(settingsPath_);
    Settings::shared().setArguments({});
    library_ = std::make_unique<CardLibrary>(QList<library::Starter>{});
    stage_ =
        std::make_unique<stage::Stage>(*library_, QStringLiteral("video"), nullptr, QSizeF(1280, 720));
  }

  void TearDown() override {
    window_.reset();
    commands_.reset();
    recorder_.reset();
    stage_.reset();
    library_.reset();
    Settings::shared().setArguments({});
    qunsetenv("TAMBERLO_LIBRARY_DIR");
  }

  // The view in a shown, active window beside a line edit standing in for the caption field.
  LibraryView& openWindow() {
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QStringLiteral("Tamberlo"));
    auto* layout = new QVBoxLayout(window_.get());
    caption_ = new QLineEdit(window_.get());
    layout->addWidget(caption_);
    recorder_ = std::make_unique<recording::LoopRecorder>(
        std::make_shared<recording::testing::ScriptedCamera>(std::vector<capture::CaptureDeviceRef>{}));
    commands_ = std::make_unique<tamberlo::testing::StandaloneCommands>(*stage_, *library_, *recorder_, window_.get());
    view_ = new LibraryView(*stage_, *library_, commands_->actions().action(model::Command::saveUpNext), kActivateHelp, [this] {
      ++activations_;
      stage_->take(true);
    });
    layout->addWidget(view_, 1);
    window_->resize(856, 560);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *view_;
  }

  void closeWindow() {
    window_.reset();
    view_ = nullptr;
    commands_.reset();
    recorder_.reset();
  }

  // A solid picture imported into the library; each call gives a new file.
  CardContent pictureCard(const QColor& colour, const QString& caption = QString()) {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    const QString source = dir_.filePath(QStringLiteral("picture-%1.png").arg(++pictures_));
    EXPECT_TRUE(image.save(source));
    return CardContent{library_->importImage(source), caption, std::nullopt};
  }

  CardContent textCard(const QString& caption) { return CardContent{std::nullopt, caption, std::nullopt}; }

  // Starts over with a library whose document already holds these cards (adding a thousand one by
  // one would write the document a thousand times).
  void reopenWith(const QList<Card>& cards) {
    stage_.reset();
    library_.reset();
    QFile file(QString::fromUtf8(qgetenv("TAMBERLO_LIBRARY_DIR")) + QStringLiteral("/library.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(library::encodeLibraryDocument(cards, {}));
    file.close();
    library_ = std::make_unique<CardLibrary>(QList<library::Starter>{});
    stage_ =
        std::make_unique<stage::Stage>(*library_, QStringLiteral("video"), nullptr, QSizeF(1280, 720));
  }

  void addTextCards(int count) {
    for (int i = 0; i < count; ++i) library_->addCard(textCard(QStringLiteral("Card %1").arg(i + 1)));
  }

  CardGridView& grid() { return view_->grid(); }
  QPoint tileCentre(int row) { return grid().tileRect(row).center(); }
  template <typename T>
  T* child(const char* name) {
    return view_->findChild<T*>(QString::fromLatin1(name));
  }

  // Opens the tile's menu as a right-click does; reports each entry's enabled state, then
  // triggers `choose` (when given) and closes the menu.
  std::map<QString, bool> tileMenu(int row, const QString& choose = QString()) {
    std::map<QString, bool> entries;
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      seen = true;
      for (QAction* action : menu->actions()) {
        // Compared as read, without the entries' mnemonics.
        const QString text = tamberlo::testing::withoutMnemonic(action->text());
        if (!action->isSeparator()) entries[text] = action->isEnabled();
        if (text == choose) action->trigger();
      }
      menu->close();
    });
    const QPoint at = tileCentre(row);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid().viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid().viewport(), &event);
    EXPECT_TRUE(seen) << "no menu for row " << row;
    return entries;
  }

  QRgb pixel(const QPoint& at) { return grid().viewport()->grab().toImage().pixel(at); }
  // What the window shows (its backing store), at a point of the grid's viewport.
  QRgb shownPixel(const QPoint& at) {
    const QImage shown = window_->screen()->grabWindow(window_->winId()).toImage();
    return shown.pixel(grid().viewport()->mapTo(window_.get(), at));
  }

  // What a window system delivers for a double-click: a click, then a press that is also a
  // double-click, then its release (QTest::mouseDClick alone sends only the double-click).
  void doubleClick(int row) {
    QWidget* viewport = grid().viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, tileCentre(row));
    QTest::mousePress(viewport, Qt::LeftButton, {}, tileCentre(row));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, tileCentre(row));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, tileCentre(row));
  }

  QTemporaryDir dir_;
  QString settingsPath_;
  std::unique_ptr<CardLibrary> library_;
  std::unique_ptr<stage::Stage> stage_;
  std::unique_ptr<recording::LoopRecorder> recorder_;
  std::unique_ptr<tamberlo::testing::StandaloneCommands> commands_;
  std::unique_ptr<QWidget> window_;
  LibraryView* view_ = nullptr;
  QLineEdit* caption_ = nullptr;
  int activations_ = 0;
  int pictures_ = 0;
};

// Runs the event loop until `done` holds or `timeoutMs` pass; says whether it holds. (QtTest's
// QTRY_ macros report to QtTest, which GoogleTest never hears of.)
template <typename Done>
bool eventually(Done done, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

// Warnings of QAbstractItemModelTester (category "qt.modeltest") while an instance lives: each
// is a broken promise of the model to its views.
class ModelTesterWarnings {
 public:
  ModelTesterWarnings() {
    messages().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
      if (QByteArray(context.category ? context.category : "").startsWith("qt.modeltest")) messages().append(message);
    });
  }
  ~ModelTesterWarnings() { qInstallMessageHandler(previous_); }
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  QtMessageHandler previous_;
};

bool nearColour(QRgb pixel, const QColor& expected, int tolerance = 24) {
  return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
         std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
         std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

TEST_F(LibraryViewTest, EmptyLibraryShowsTheTextAndSavesUpNextOnce) {
  LibraryView& view = openWindow();
  auto* count = child<QLabel>("cardsCount");
  auto* empty = child<QLabel>("emptyLibraryText");
  auto* save = child<QPushButton>("saveUpNextButton");
  ASSERT_TRUE(count && empty && save);
  EXPECT_EQ(child<QLabel>("cardsTitle")->text(), "Cards");
  EXPECT_FALSE(count->isVisible());
  EXPECT_TRUE(empty->isVisible());
  EXPECT_TRUE(view.grid().isVisible()) << "the camera tile is there without any card";
  EXPECT_EQ(empty->text(), "No saved cards yet. Make a card in Up Next, then choose Save Up Next as Card.");
  EXPECT_GE(empty->height(), 90);
  EXPECT_EQ(save->text(), "&Save Up Next as Card");
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(save->toolTip(), "Add Up Next to the saved cards");

  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_EQ(library_->cards().size(), 1);
  EXPECT_EQ(library_->cards().first().content, stage_->draft());
  EXPECT_TRUE(count->isVisible());
  EXPECT_EQ(count->text(), "1");
  EXPECT_FALSE(empty->isVisible());
  EXPECT_TRUE(view.grid().isVisible());
  // A second save of the same Up Next is impossible until Up Next changes.
  EXPECT_FALSE(save->isEnabled());
  EXPECT_TRUE(save->toolTip().startsWith("Add Up Next to the saved cards"));
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(library_->cards().size(), 1);
  stage_->setDraft(textCard(QStringLiteral("Something new")));
  EXPECT_TRUE(save->isEnabled());
}

TEST_F(LibraryViewTest, FramesFollowOnAirThenUpNext) {
  const CardContent a = pictureCard(Qt::darkGreen), b = pictureCard(Qt::darkBlue), c = pictureCard(Qt::darkCyan);
  for (const CardContent& content : {a, b, c}) library_->addCard(content);
  LibraryView& view = openWindow();
  stage_->setDraft(a);
  stage_->take(false);  // A on air; Up Next stays A
  CardListModel& model = view.model();
  const auto frame = [&](int row) {
    return static_cast<TileFrame>(model.index(row).data(CardListModel::FrameRole).toInt());
  };
  EXPECT_EQ(frame(0), TileFrame::onAir);  // equal to On Air and Up Next: red
  EXPECT_EQ(frame(1), TileFrame::none);
  stage_->setDraft(b);
  EXPECT_EQ(frame(0), TileFrame::onAir);
  EXPECT_EQ(frame(1), TileFrame::upNext);
  EXPECT_EQ(frame(2), TileFrame::none);

  // What is painted: the 3-pixel line just inside the left edge of each tile.
  const auto edge = [&](int row) { return pixel(grid().tileRect(row).topLeft() + QPoint(1, grid().tileHeight() / 2)); };
  EXPECT_TRUE(nearColour(edge(0), ui::onAirColor())) << std::hex << edge(0);
  EXPECT_TRUE(nearColour(edge(1), ui::upNextColor())) << std::hex << edge(1);
  EXPECT_TRUE(nearColour(edge(2), QColor(Qt::darkCyan), 40) || nearColour(edge(2), Qt::black)) << std::hex << edge(2);

  // A move and a new Up Next in one go: the window shows the frame on the tile that did not move.
  library_->addCard(textCard(QStringLiteral("fourth")));
  QTest::qWait(50);
  library_->moveCard(library_->cards()[0].id, +1);
  stage_->setDraft(library_->cards()[3].content);
  QTest::qWait(50);
  const QPoint fourth = grid().tileRect(3).topLeft() + QPoint(1, grid().tileHeight() / 2);
  EXPECT_TRUE(nearColour(shownPixel(fourth), ui::upNextColor())) << std::hex << shownPixel(fourth);
}

TEST_F(LibraryViewTest, NumbersAndShortcutsForTheFirstNineOnly) {
  addTextCards(10);
  LibraryView& view = openWindow();
  for (int index : {0, 8, 9}) {
    SCOPED_TRACE(index);
    CardTile tile;
    tile.number = view.model().index(index).data(CardListModel::NumberRole).toInt();
    tile.rect = grid().tileRect(index);
    EXPECT_EQ(tile.numberBadgeRect().isEmpty(), index == 9);
    EXPECT_EQ(NumberShortcut::keysFor(index).isEmpty(), index == 9);
  }
  EXPECT_EQ(NumberShortcut::keysFor(0), QKeySequence(Qt::CTRL | Qt::Key_1));

  // Window-wide: typed while the caption field has the focus.
  caption_->setFocus();
  QTest::keyClick(caption_, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(stage_->draft(), library_->cards()[0].content);
  QTest::keyClick(caption_, Qt::Key_9, Qt::ControlModifier);
  EXPECT_EQ(stage_->draft(), library_->cards()[8].content);
  EXPECT_TRUE(caption_->text().isEmpty());

  // A place without a card has no shortcut.
  library_->removeCard(library_->cards()[8].id);
  library_->removeCard(library_->cards()[7].id);
  stage_->setDraft(textCard(QStringLiteral("elsewhere")));
  QTest::keyClick(caption_, Qt::Key_9, Qt::ControlModifier);
  EXPECT_EQ(stage_->draft(), textCard(QStringLiteral("elsewhere")));
}

// Typing in the filter narrows the grid to the cards whose caption holds the text; the numbers,
// the shortcuts and the menu's moves still speak of the library's order.
TEST_F(LibraryViewTest, TheFilterNarrowsByCaptionAndNumbersKeepTheLibrarysOrder) {
  for (const char* caption : {"Be right back", "Coffee break", "Back in five", "Lunch", "back soon"})
    library_->addCard(textCard(QString::fromLatin1(caption)));
  LibraryView& view = openWindow();
  auto* count = child<QLabel>("cardsCount");
  auto* empty = child<QLabel>("emptyLibraryText");
  QLineEdit* filter = view.filterField();
  ASSERT_TRUE(filter && filter->isVisible());
  EXPECT_EQ(count->text(), "5");

  QTest::keyClicks(filter, "BACK");
  CardListModel& model = view.model();
  ASSERT_EQ(model.count(), 3) << "case is ignored";
  EXPECT_EQ(count->text(), "3 of 5");
  const std::vector<qsizetype> places = {model.libraryRow(0), model.libraryRow(1), model.libraryRow(2)};
  EXPECT_EQ(places, (std::vector<qsizetype>{0, 2, 4}));
  EXPECT_EQ(model.data(model.index(1), Qt::AccessibleTextRole).toString(), "Card 3");
  EXPECT_TRUE(model.toolTip(1).contains(QKeySequence(Qt::CTRL | Qt::Key_3).toString(QKeySequence::NativeText)));

  // Ctrl+2 is the library's second card, which the filter hides.
  caption_->setFocus();
  QTest::keyClick(caption_, Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(stage_->draft().caption, "Coffee break");
  // A click loads the card under the pointer: the third shown is the library's fifth.
  QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, tileCentre(2));
  EXPECT_EQ(stage_->draft().caption, "back soon");
  const auto entries = tileMenu(2);
  EXPECT_FALSE(entries.at("Move Later")) << "the last card of the library";
  EXPECT_TRUE(entries.at("Move Earlier"));

  filter->clear();
  QTest::keyClicks(filter, "nothing like it");
  EXPECT_EQ(model.count(), 0);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), QString::fromUtf8("No card's caption contains \u201cnothing like it\u201d."));
  EXPECT_TRUE(view.grid().isVisible()) << "the camera tile is never filtered away";

  filter->clear();
  EXPECT_EQ(model.count(), 5);
  EXPECT_EQ(count->text(), "5");
  EXPECT_TRUE(view.grid().isVisible());
}

// A card just made is shown: the grid scrolls to it, and a filter that would hide it goes.
TEST_F(LibraryViewTest, ANewCardScrollsIntoViewAndClearsAFilterThatHidesIt) {
  QList<Card> many;
  for (int i = 0; i < 60; ++i) many.append(Card{QUuid::createUuid(), textCard(QStringLiteral("Card %1").arg(i + 1))});
  reopenWith(many);
  LibraryView& view = openWindow();
  ASSERT_EQ(grid().verticalScrollBar()->value(), 0);
  library_->addCard(textCard(QStringLiteral("Fresh")));
  const int last = static_cast<int>(view.model().count()) - 1;
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid().viewport()->rect().contains(grid().tileRect(last)); }, 2000))
      << "the new card is out of view";

  QTest::keyClicks(view.filterField(), "Card 1");
  ASSERT_LT(view.model().count(), 62);
  library_->addCard(textCard(QStringLiteral("Another")));
  EXPECT_TRUE(view.filterField()->text().isEmpty());
  EXPECT_EQ(view.model().count(), 62);
  const int newest = static_cast<int>(view.model().count()) - 1;
  EXPECT_TRUE(QTest::qWaitFor([&] { return grid().viewport()->rect().contains(grid().tileRect(newest)); }, 2000));
}

TEST_F(LibraryViewTest, LoopBadgeShowsItsTitleFrom130) {
  library_->addCard(CardContent{pictureCard(Qt::gray).imageFile, QString(), QStringLiteral("A.mov")});
  library_->addCard(textCard(QStringLiteral("still")));
  LibraryView& view = openWindow();
  EXPECT_EQ(view.model().index(0).data(Qt::AccessibleTextRole).toString(), "Card 1, loop");
  EXPECT_EQ(view.model().index(1).data(Qt::AccessibleTextRole).toString(), "Card 2");
  EXPECT_TRUE(view.model()
                  .index(1)
                  .data(Qt::ToolTipRole)
                  .toString()
                  .startsWith("Click to load into Up Next; double-click to fade on air"));

  double withTitle = 0, iconOnly = 0;
  for (int width : {130, 129}) {
    view.setTileWidth(width);
    ASSERT_EQ(grid().tileWidth(), width);
    CardTile tile;
    tile.rect = grid().tileRect(0);
    tile.isLoop = true;
    EXPECT_EQ(CardTile::loopBadgeShowsTitle(tile.rect.width()), width == 130);
    (width == 130 ? withTitle : iconOnly) = tile.loopBadgeRect().width();
    tile.isLoop = false;
    EXPECT_TRUE(tile.loopBadgeRect().isEmpty());
  }
  EXPECT_GT(withTitle, iconOnly + 10);
}

TEST_F(LibraryViewTest, TileMenuEnablesMovesByPlaceAndChangesTheLibrary) {
  library_->addCard(textCard(QStringLiteral("only")));
  openWindow();
  auto menu = tileMenu(0);
  EXPECT_EQ(menu, (std::map<QString, bool>{{"Load into Up Next", true},
                                           {"Replace with Up Next", true},
                                           {"Move Earlier", false},
                                           {"Move Later", false},
                                           {"Delete Card", true}}));
  addTextCards(2);
  EXPECT_FALSE(tileMenu(0)["Move Earlier"]);
  EXPECT_TRUE(tileMenu(0)["Move Later"]);
  EXPECT_TRUE(tileMenu(2)["Move Earlier"]);
  EXPECT_FALSE(tileMenu(2)["Move Later"]);

  const QList<Card> before = library_->cards();
  tileMenu(0, QStringLiteral("Move Later"));
  EXPECT_EQ(library_->cards(), (QList<Card>{before[1], before[0], before[2]}));
  tileMenu(2, QStringLiteral("Move Earlier"));
  EXPECT_EQ(library_->cards(), (QList<Card>{before[1], before[2], before[0]}));

  tileMenu(1, QStringLiteral("Load into Up Next"));
  EXPECT_EQ(stage_->draft(), before[2].content);
  // Up Next is a saved card now: replacing another card with it would make a duplicate.
  EXPECT_FALSE(tileMenu(0)["Replace with Up Next"]);
  stage_->setDraft(textCard(QStringLiteral("replacement")));
  tileMenu(0, QStringLiteral("Replace with Up Next"));
  EXPECT_EQ(library_->cards()[0].id, before[1].id);
  EXPECT_EQ(library_->cards()[0].content, textCard(QStringLiteral("replacement")));

  tileMenu(0, QStringLiteral("Delete Card"));
  EXPECT_EQ(library_->cards(), (QList<Card>{before[2], before[0]}));
}

TEST_F(LibraryViewTest, ClickLoadsAndDoubleClickFadesOnlyAnotherCard) {
  addTextCards(3);
  openWindow();
  QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, tileCentre(1));
  EXPECT_EQ(stage_->draft(), library_->cards()[1].content);
  EXPECT_EQ(activations_, 0);

  doubleClick(0);
  EXPECT_EQ(activations_, 1);
  ASSERT_TRUE(stage_->live());
  EXPECT_EQ(*stage_->live(), library_->cards()[0].content);

  // Card 1 is On Air; Up Next became what was on air before (card 1 too, nothing was): a
  // double-click on it changes nothing and fades nothing.
  stage_->setDraft(library_->cards()[0].content);
  doubleClick(0);
  EXPECT_EQ(activations_, 1);

  doubleClick(2);
  EXPECT_EQ(activations_, 2);
  EXPECT_EQ(*stage_->live(), library_->cards()[2].content);

  // A click in the gap between tiles is no card's.
  const QList<Card> cards = library_->cards();
  const CardContent draft = stage_->draft();
  QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, grid().tileRect(0).topRight() + QPoint(5, 10));
  EXPECT_EQ(stage_->draft(), draft);

  // The keyboard path: Tab into the grid, arrows to a tile (it gets a ring), Return.
  grid().setFocus(Qt::TabFocusReason);
  grid().setCurrentIndex(view_->gridModel().cardIndex(0));
  QTest::keyClick(&grid(), Qt::Key_Right);
  EXPECT_EQ(CardGridModel::cardRow(grid().currentIndex().row()), 1);
  const QPoint ring = grid().tileRect(1).topLeft() + QPoint(-1, grid().tileHeight() / 2);
  EXPECT_TRUE(nearColour(pixel(ring), grid().palette().color(QPalette::Highlight), 40)) << std::hex << pixel(ring);
  QTest::keyClick(&grid(), Qt::Key_Return);
  EXPECT_EQ(stage_->draft(), cards[1].content);
  // A click does not show the ring: it is for the keyboard.
  QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, tileCentre(1));
  EXPECT_FALSE(nearColour(pixel(ring), grid().palette().color(QPalette::Highlight), 40)) << std::hex << pixel(ring);
}

TEST_F(LibraryViewTest, TileWidthIsTheRememberedSetting) {
  {
    LibraryView& view = openWindow();
    EXPECT_EQ(view.tileWidth(), 140.0);
    auto* slider = child<QSlider>("thumbnailSizeSlider");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->minimum(), 90);
    EXPECT_EQ(slider->maximum(), 220);
    EXPECT_EQ(slider->width(), 120);
    EXPECT_EQ(slider->toolTip(), "Thumbnail size");
    slider->setValue(180);
    EXPECT_EQ(view.tileWidth(), 180.0);
    EXPECT_EQ(grid().tileWidth(), 180);
    closeWindow();
  }
  // A restart: the settings file is read afresh.
  Settings::shared().useFile(settingsPath_);
  EXPECT_EQ(QSettings(settingsPath_, QSettings::IniFormat).value(settings::kCardTileWidth).toDouble(), 180.0);
  EXPECT_EQ(openWindow().tileWidth(), 180.0);
  EXPECT_EQ(child<QSlider>("thumbnailSizeSlider")->value(), 180);
  closeWindow();

  const struct {
    const char* argument;
    double width;
  } cases[] = {{"200", 200.0}, {"500", 220.0}, {"12", 90.0}, {"wide", 140.0}, {"nan", 140.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    Settings::shared().setArguments({"tamberlo", "-cardTileWidth", c.argument});
    EXPECT_EQ(openWindow().tileWidth(), c.width);
    closeWindow();
  }
}

TEST_F(LibraryViewTest, ChangesReachTheGridAsNarrowlyAsTheyHappen) {
  addTextCards(5);
  LibraryView& view = openWindow();
  CardListModel& model = view.model();
  ModelTesterWarnings warnings;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  // The grid's own model passes every change on, one row further down.
  CardGridModel& gridModel = view.gridModel();
  QAbstractItemModelTester gridTester(&gridModel, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy gridResets(&gridModel, &QAbstractItemModel::modelReset);
  QSignalSpy gridMoves(&gridModel, &QAbstractItemModel::rowsMoved);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  // The rows the spied dataChanged signals covered.
  const auto changedRows = [&] {
    QList<int> rows;
    for (const QList<QVariant>& signal : changes) {
      for (int row = signal[0].value<QModelIndex>().row(); row <= signal[1].value<QModelIndex>().row(); ++row)
        rows.append(row);
    }
    changes.clear();
    return rows;
  };
  const auto sameAsLibrary = [&] {
    if (model.count() != library_->cards().size()) return false;
    for (int row = 0; row < model.count(); ++row) {
      if (!(model.card(row) == library_->cards()[row])) return false;
    }
    return true;
  };

  library_->moveCard(library_->cards()[1].id, +1);
  EXPECT_EQ(moves.size(), 1);
  ASSERT_EQ(gridMoves.size(), 1);
  EXPECT_EQ(gridMoves[0][1].toInt(), 3);  // card row 2, before grid row 2 (card row 1)
  EXPECT_EQ(gridMoves[0][4].toInt(), 2);
  library_->moveCard(library_->cards()[0].id, +3);  // two places exchanged, the ones between stay
  EXPECT_EQ(moves.size(), 3);
  EXPECT_TRUE(sameAsLibrary());
  // Only the two cards that changed places changed number.
  EXPECT_EQ(changedRows(), (QList<int>{1, 2, 0, 1, 2, 3}));

  library_->replaceContent(library_->cards()[2].id, textCard(QStringLiteral("new")));
  EXPECT_EQ(changedRows(), QList<int>{2});
  stage_->setDraft(library_->cards()[4].content);
  EXPECT_EQ(changedRows(), QList<int>{4});
  stage_->setDraft(library_->cards()[1].content);  // one tile loses orange, one gains it
  EXPECT_EQ(changedRows(), (QList<int>{1, 4}));
  stage_->setDraft(textCard(QStringLiteral("edited caption")));
  EXPECT_EQ(changedRows(), QList<int>{1});
  stage_->setDraft(textCard(QStringLiteral("edited caption, more")));  // a caption typed on
  EXPECT_EQ(changedRows(), QList<int>{});

  library_->addCard(textCard(QStringLiteral("added")));
  EXPECT_EQ(inserts.size(), 1);
  library_->removeCard(library_->cards()[1].id);
  EXPECT_EQ(removals.size(), 1);
  EXPECT_TRUE(sameAsLibrary());
  EXPECT_EQ(resets.size(), 0);
  EXPECT_EQ(gridResets.size(), 0);
  EXPECT_EQ(gridModel.rowCount(), model.count() + 1);
  EXPECT_TRUE(ModelTesterWarnings::messages().isEmpty()) << ModelTesterWarnings::messages().join('\n').toStdString();
}

TEST_F(LibraryViewTest, OnlyTilesInViewGetThumbnails) {
  const CardContent picture = pictureCard(Qt::darkRed);
  QList<Card> cards;
  for (int i = 0; i < 1000; ++i)
    cards.append(Card{QUuid::createUuid(), {picture.imageFile, QStringLiteral("Card %1").arg(i), std::nullopt}});
  reopenWith(cards);
  LibraryView& view = openWindow();
  ThumbnailCache& thumbnails = view.thumbnails();
  const auto [first, last] = grid().visibleRows();
  const int visible = last - first + 1;
  ASSERT_GT(visible, 0);
  ASSERT_LT(visible, 100);
  ASSERT_TRUE(eventually([&] { return thumbnails.renderedCount() == qint64{visible}; })) << thumbnails.renderedCount();
  QTest::qWait(100);
  EXPECT_EQ(thumbnails.renderedCount(), visible);
  EXPECT_EQ(thumbnails.pendingCount(), 0);

  // A tile in view shows its picture: dark red with the caption band below.
  EXPECT_TRUE(
      nearColour(pixel(grid().tileRect(0).topLeft() + QPoint(grid().tileWidth() / 2, 12)), QColor(Qt::darkRed)));

  grid().verticalScrollBar()->setValue(grid().verticalScrollBar()->maximum());
  const auto [endFirst, endLast] = grid().visibleRows();
  EXPECT_EQ(endLast, 999);
  const qint64 atEnd = visible + (endLast - endFirst + 1);
  ASSERT_TRUE(eventually([&] { return thumbnails.renderedCount() == atEnd; })) << thumbnails.renderedCount();
  EXPECT_LE(thumbnails.heldBytes(), thumbnails.budgetBytes());
  // The window shows the last tiles, pictures and all (scrolling moved what was drawn).
  QTest::qWait(50);
  const QPoint lastTile = grid().tileRect(999).topLeft() + QPoint(grid().tileWidth() / 2, 12);
  EXPECT_TRUE(nearColour(shownPixel(lastTile), QColor(Qt::darkRed))) << std::hex << shownPixel(lastTile);
  // A gap between two rows that, before the scroll, lay inside a tile: it must show the
  // background now, not what was drawn there before.
  const int pitch = grid().tileHeight() + CardGridView::kSpacing;
  std::optional<QPoint> gap;
  for (int row = endFirst; row <= endLast && !gap; row += grid().columnCount()) {
    const int y = grid().tileRect(row).bottom() + CardGridView::kSpacing / 2;
    if (y > 0 && y < grid().viewport()->height() && (y - CardGridView::kPadding) % pitch < grid().tileHeight() - 2)
      gap = QPoint(grid().tileRect(row).center().x(), y);
  }
  ASSERT_TRUE(gap);
  EXPECT_TRUE(nearColour(shownPixel(*gap), view.palette().color(QPalette::Window), 2)) << std::hex << shownPixel(*gap);
}

TEST_F(LibraryViewTest, DraggingTheSliderDrawsOnlyTheSizeItStopsAt) {
  addTextCards(40);
  LibraryView& view = openWindow();
  ThumbnailCache& thumbnails = view.thumbnails();
  const auto inView = [&] { return grid().visibleRows().second - grid().visibleRows().first + 1; };
  ASSERT_TRUE(eventually([&] { return thumbnails.renderedCount() == qint64{inView()}; })) << thumbnails.renderedCount();
  const qint64 before = thumbnails.renderedCount();

  auto* slider = child<QSlider>("thumbnailSizeSlider");
  for (int width = 141; width <= 180; ++width) {
    slider->setValue(width);
    // Each step is painted at once, with the old pictures stretched. No event loop runs between
    // steps, so however slow the machine no timer can take a step for the end of the drag: the
    // thumbnails are asked for once the last step has been painted and the loop runs again.
    grid().viewport()->repaint();
  }
  const qint64 settled = before + inView();
  ASSERT_TRUE(eventually([&] { return thumbnails.renderedCount() == settled; })) << thumbnails.renderedCount();
  QTest::qWait(200);
  EXPECT_EQ(thumbnails.renderedCount(), settled);
  EXPECT_EQ(thumbnails.find(grid().thumbnailKey(0)).deviceIndependentSize(), QSizeF(180, grid().tileHeight()));
}

TEST(ThumbnailCacheTest, KeepsTheMostRecentlyUsedWithinItsBudget) {
  QTemporaryDir dir;
  // Three thumbnails of 64 × 36 fit; the fourth pushes out the least recently used.
  const qsizetype one = 64 * 36 * 4;
  ThumbnailCache cache(dir.path(), 3 * one, 1);
  QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
  const auto key = [](int n) {
    return ThumbnailKey{CardContent{std::nullopt, QString::number(n), std::nullopt}, QSize(64, 36), 1.0};
  };
  for (int n : {1, 2, 3}) cache.request(key(n));
  ASSERT_TRUE(eventually([&] { return ready.size() == 3; })) << ready.size();
  EXPECT_EQ(cache.heldCount(), 3);
  EXPECT_FALSE(cache.find(key(1)).isNull());  // 1 is now the most recently used; 2 the least
  cache.want({key(4)});
  ASSERT_TRUE(eventually([&] { return ready.size() == 4; })) << ready.size();
  EXPECT_EQ(cache.heldCount(), 3);
  EXPECT_EQ(cache.heldBytes(), 3 * one);
  EXPECT_TRUE(cache.find(key(2)).isNull());
  for (int n : {1, 3, 4}) EXPECT_FALSE(cache.find(key(n)).isNull()) << n;
  // Held thumbnails are not drawn again.
  cache.want({key(1), key(3), key(4)});
  QTest::qWait(50);
  EXPECT_EQ(cache.renderedCount(), 4);
  // Another size of a held content stands in until its own is drawn.
  EXPECT_EQ(cache.findAnySize(key(4).content).size(), QSize(64, 36));
}

TEST(ThumbnailRendererTest, TileSizedPictureWithRoundedCorners) {
  QTemporaryDir dir;
  QImage red(1920, 1080, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QString path = dir.filePath(QStringLiteral("red.png"));
  ASSERT_TRUE(red.save(path));

  const QImage tile = library::renderTileThumbnail(path, QString(), QSize(280, 158), 2.0);
  ASSERT_EQ(tile.size(), QSize(280, 158));
  EXPECT_EQ(tile.devicePixelRatio(), 2.0);
  EXPECT_EQ(tile.deviceIndependentSize(), QSizeF(140, 79));
  EXPECT_EQ(qAlpha(tile.pixel(0, 0)), 0);  // the corner is cut away
  EXPECT_TRUE(nearColour(tile.pixel(140, 79), Qt::red, 4));

  // A card whose picture is missing draws as the stage draws it: caption on the background.
  const QImage missing = library::renderTileThumbnail(dir.filePath(QStringLiteral("gone.png")), QStringLiteral("Hello"),
                                                      QSize(140, 79), 1.0);
  const QImage text = library::renderTileThumbnail(QString(), QStringLiteral("Hello"), QSize(140, 79), 1.0);
  ASSERT_FALSE(missing.isNull());
  EXPECT_EQ(missing, text);
  EXPECT_TRUE(nearColour(text.pixel(10, 10), QColor::fromRgbF(0.07f, 0.08f, 0.10f), 3));
  EXPECT_TRUE(library::renderTileThumbnail(path, QString(), QSize(), 1.0).isNull());
}

TEST(CardTileTest, ATileWithoutThumbnailIsABlackBox) {
  QImage canvas(200, 120, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  CardTile tile;
  tile.rect = QRectF(10, 10, 140, 79);
  {
    QPainter painter(&canvas);
    tile.paint(painter, QApplication::palette());
  }
  EXPECT_EQ(canvas.pixel(80, 50), qRgb(0, 0, 0));
  EXPECT_EQ(canvas.pixel(80, 5), qRgb(255, 255, 255));
  EXPECT_NE(canvas.pixel(10, 10), qRgb(0, 0, 0));  // a rounded corner
}

TEST_F(LibraryViewTest, TheCameraTileComesFirstUnnumberedAndLoadsTheCamera) {
  addTextCards(2);
  LibraryView& view = openWindow();
  // It takes the first place; the cards follow, numbered from 1 as before.
  EXPECT_EQ(grid().cameraTileRect().topLeft(), QPoint(CardGridView::kPadding, CardGridView::kPadding));
  EXPECT_EQ(grid().tileRect(0).left(), grid().cameraTileRect().right() + 1 + CardGridView::kSpacing);
  const QModelIndex cameraIndex = grid().indexAt(grid().cameraTileRect().center());
  EXPECT_TRUE(CardGridModel::isCamera(cameraIndex));
  EXPECT_EQ(CardGridModel::cardRow(cameraIndex.row()), -1) << "the camera is no card";
  EXPECT_EQ(view.model().count(), 2);
  EXPECT_EQ(CardGridModel::cardRow(grid().indexAt(tileCentre(0)).row()), 0);
  EXPECT_EQ(view.model().cameraFrame(), TileFrame::none);

  QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, grid().cameraTileRect().center());
  EXPECT_EQ(stage_->draft(), render::liveCameraContent());
  EXPECT_EQ(view.model().cameraFrame(), TileFrame::upNext);
  auto* save = child<QPushButton>("saveUpNextButton");
  EXPECT_FALSE(save->isEnabled()) << "the camera cannot become a saved card";

  // Ctrl+1 and Ctrl+0 from the caption field: a card, then the camera again.
  caption_->setFocus();
  QTest::keyClick(caption_, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(stage_->draft(), textCard("Card 1"));
  QTest::keyClick(caption_, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(stage_->draft(), render::liveCameraContent());
  // A caption typed over the camera stays when the tile is chosen again.
  stage_->setDraft(render::liveCameraContent("Hello"));
  QTest::keyClick(caption_, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(stage_->draft(), render::liveCameraContent("Hello"));

  // A double-click fades it on air.
  QWidget* viewport = grid().viewport();
  const QPoint camera = grid().cameraTileRect().center();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, camera);
  QTest::mousePress(viewport, Qt::LeftButton, {}, camera);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, camera);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, camera);
  EXPECT_EQ(activations_, 1);
  ASSERT_TRUE(stage_->live());
  EXPECT_TRUE(stage_->live()->liveCamera);
  EXPECT_EQ(view.model().cameraFrame(), TileFrame::onAir);
  EXPECT_TRUE(view.model().cameraToolTip().contains("Ctrl+0")) << view.model().cameraToolTip().toStdString();
  stage_->setDraft(render::liveCameraContent());
  EXPECT_FALSE(tileMenu(0).at("Replace with Up Next")) << "no card can hold the camera";
  // Deleting and moving cards leaves it where it is.
  library_->removeCard(library_->cards().first().id);
  EXPECT_EQ(grid().cameraTileRect().topLeft(), QPoint(CardGridView::kPadding, CardGridView::kPadding));
}

// What a tile shows, as the grid model's roles: the camera first, then the cards in order.
TEST_F(LibraryViewTest, TheGridModelServesEachTileThroughRoles) {
  const CardContent loop{pictureCard(Qt::gray).imageFile, QString(), QStringLiteral("A.mov")};
  library_->addCard(textCard(QStringLiteral("first")));
  library_->addCard(loop);
  addTextCards(8);  // cards 3 to 10
  stage_->setDraft(library_->cards()[0].content);
  stage_->take(false);  // card 1 on air
  stage_->setDraft(loop);  // card 2 up next
  LibraryView& view = openWindow();
  CardGridModel& model = view.gridModel();
  ASSERT_EQ(model.rowCount(), 11);

  const QString click = QStringLiteral("Click to load into Up Next; ") + kActivateHelp;
  const struct {
    int gridRow;
    bool camera;
    int number;  // 0: no number badge
    bool loop;
    TileFrame frame;
    const char* name;
    const char* description;
    QString toolTipStart;
  } rows[] = {
      {0, true, 0, false, TileFrame::none, "Camera", "", QStringLiteral("The live camera. ") + click},
      {1, false, 1, false, TileFrame::onAir, "Card 1", "On Air", click},
      {2, false, 2, true, TileFrame::upNext, "Card 2, loop", "Up Next", click},
      {9, false, 9, false, TileFrame::none, "Card 9", "", click},
      {10, false, 0, false, TileFrame::none, "Card 10", "", click},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.gridRow);
    const QModelIndex index = model.index(row.gridRow);
    EXPECT_EQ(index.data(CardListModel::CameraRole).toBool(), row.camera);
    EXPECT_EQ(index.data(CardListModel::NumberRole).toInt(), row.number);
    EXPECT_EQ(index.data(CardListModel::LoopRole).toBool(), row.loop);
    EXPECT_EQ(static_cast<TileFrame>(index.data(CardListModel::FrameRole).toInt()), row.frame);
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), QString::fromLatin1(row.name));
    EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole).toString(), QString::fromLatin1(row.description));
    const QString toolTip = index.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(toolTip.startsWith(row.toolTipStart)) << toolTip.toStdString();
    EXPECT_EQ(toolTip.contains(QStringLiteral("Ctrl+")), row.camera || row.number > 0) << toolTip.toStdString();
  }
  // The camera has no picture to decode; it never has content.
  EXPECT_FALSE(model.index(0).data(CardListModel::ContentRole).isValid());
  EXPECT_TRUE(model.index(0).data(CardListModel::ThumbnailRole).value<QImage>().isNull());

  // The thumbnail comes at the tile's size, and its row says so when it does.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const QModelIndex loopTile = model.cardIndex(1);
  ASSERT_TRUE(eventually([&] { return !loopTile.data(CardListModel::ThumbnailRole).value<QImage>().isNull(); }));
  const QImage thumbnail = loopTile.data(CardListModel::ThumbnailRole).value<QImage>();
  EXPECT_EQ(thumbnail.deviceIndependentSize(), QSizeF(grid().tileWidth(), grid().tileHeight()));
  EXPECT_TRUE(std::any_of(changed.cbegin(), changed.cend(), [](const QList<QVariant>& signal) {
    return signal[0].value<QModelIndex>().row() == 2 &&
           signal[2].value<QList<int>>().contains(CardListModel::ThumbnailRole);
  }));

  // The camera's frame follows the stage like a card's.
  stage_->setDraft(render::liveCameraContent());
  EXPECT_EQ(static_cast<TileFrame>(model.index(0).data(CardListModel::FrameRole).toInt()), TileFrame::upNext);
  EXPECT_EQ(model.index(0).data(Qt::AccessibleDescriptionRole).toString(), "Up Next");
  EXPECT_EQ(static_cast<TileFrame>(model.index(2).data(CardListModel::FrameRole).toInt()), TileFrame::none);
}

// The delegate draws what the roles say: frames inside the edge, the number and loop badges, the
// pressed shade, the camera's picture; tiles and the tooltips come from Qt's item view.
TEST_F(LibraryViewTest, TheDelegatePaintsFramesBadgesAndPressedTiles) {
  const CardContent white = pictureCard(Qt::white);
  const CardContent whiteLoop{white.imageFile, QString(), QStringLiteral("A.mov")};
  library_->addCard(white);
  library_->addCard(whiteLoop);
  stage_->setDraft(whiteLoop);
  LibraryView& view = openWindow();
  view.setTileWidth(160);  // wide enough for "Loop" beside the icon
  ThumbnailCache& thumbnails = view.thumbnails();
  ASSERT_TRUE(eventually([&] { return thumbnails.renderedCount() >= 2 && thumbnails.pendingCount() == 0; }));
  QTest::qWait(50);
  const QImage shown = grid().viewport()->grab().toImage();
  const auto at = [&](const QPointF& point) { return shown.pixel(point.toPoint()); };
  const QRect first = grid().tileRect(0), second = grid().tileRect(1);

  EXPECT_TRUE(nearColour(at(first.center()), Qt::white, 8)) << std::hex << at(first.center());
  EXPECT_TRUE(nearColour(at(second.topLeft() + QPoint(1, second.height() / 2)), ui::upNextColor()));
  EXPECT_TRUE(nearColour(at(first.topLeft() + QPoint(1, first.height() / 2)), Qt::white, 8)) << "no frame";

  // The number badge: black at 60 % over the white picture, at its place.
  CardTile tile = CardTileDelegate::tileFor(QStyleOptionViewItem(), view.gridModel().cardIndex(0));
  tile.rect = first;
  const QRectF number = tile.numberBadgeRect();
  ASSERT_FALSE(number.isEmpty());
  EXPECT_EQ(number.topLeft(), QPointF(first.topLeft()) + QPointF(5, 5));
  EXPECT_TRUE(nearColour(at(number.topLeft() + QPointF(3, number.height() / 2)), QColor(102, 102, 102), 12))
      << std::hex << at(number.topLeft() + QPointF(3, number.height() / 2));

  // The loop badge: blue at the bottom right, with its title from 130 pixels on.
  tile = CardTileDelegate::tileFor(QStyleOptionViewItem(), view.gridModel().cardIndex(1));
  tile.rect = second;
  const QRectF loop = tile.loopBadgeRect();
  ASSERT_FALSE(loop.isEmpty());
  EXPECT_NEAR(loop.right(), second.right() + 1 - 5, 1);
  EXPECT_NEAR(loop.bottom(), second.bottom() + 1 - 5, 1);
  QColor blue = ui::loopBadgeColor();
  const QRgb badge = at(QPointF(loop.right() - 3, loop.center().y()));
  EXPECT_TRUE(nearColour(badge, QColor::fromRgbF(blue.redF() * 0.85f + 0.15f, blue.greenF() * 0.85f + 0.15f,
                                                 blue.blueF() * 0.85f + 0.15f),
                         16))
      << std::hex << badge;

  // The camera tile: its dark picture, no number badge.
  const QRect camera = grid().cameraTileRect();
  EXPECT_TRUE(nearColour(at(camera.topLeft() + QPoint(12, 12)), QColor::fromRgbF(0.07f, 0.08f, 0.10f), 6))
      << std::hex << at(camera.topLeft() + QPoint(12, 12));

  // Pressed, a tile darkens; released, it is as before.
  QTest::mousePress(grid().viewport(), Qt::LeftButton, {}, first.center());
  const QRgb pressed = grid().viewport()->grab().toImage().pixel(first.center());
  QTest::mouseRelease(grid().viewport(), Qt::LeftButton, {}, first.center());
  const QRgb released = grid().viewport()->grab().toImage().pixel(first.center());
  EXPECT_LT(qRed(pressed), qRed(released) - 30) << std::hex << pressed << " " << released;
  EXPECT_TRUE(nearColour(released, Qt::white, 8));

  // Tooltips come through Qt's item view and the delegate: the tile's, or the loop badge's.
  const auto toolTipAt = [&](const QPoint& point) {
    QHelpEvent help(QEvent::ToolTip, point, grid().viewport()->mapToGlobal(point));
    QApplication::sendEvent(grid().viewport(), &help);
    // A tooltip being hidden stays up a moment: an ignored event is the one that showed none.
    const QString text = help.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
  };
  EXPECT_TRUE(toolTipAt(first.center()).startsWith("Click to load into Up Next; double-click to fade on air"));
  EXPECT_EQ(toolTipAt(loop.center().toPoint()), "A recorded loop: plays over and over on the virtual camera");
  EXPECT_TRUE(toolTipAt(camera.center()).startsWith("The live camera."));
  EXPECT_TRUE(toolTipAt(first.topRight() + QPoint(5, 10)).isEmpty()) << "the gap between tiles";
}

// The camera tile is part of the grid for the keyboard too, but has no menu and no number.
TEST_F(LibraryViewTest, TheKeyboardReachesTheCameraTileWhichHasNoMenu) {
  addTextCards(2);
  openWindow();
  grid().setFocus(Qt::TabFocusReason);
  grid().setCurrentIndex(view_->gridModel().cardIndex(0));
  QTest::keyClick(&grid(), Qt::Key_Left);
  EXPECT_TRUE(CardGridModel::isCamera(grid().currentIndex()));
  QTest::keyClick(&grid(), Qt::Key_Return);
  EXPECT_EQ(stage_->draft(), render::liveCameraContent());

  bool menuShown = false;
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      menuShown = true;
      menu->close();
    }
  });
  const QPoint at = grid().cameraTileRect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid().viewport()->mapToGlobal(at));
  QApplication::sendEvent(grid().viewport(), &event);
  QTest::qWait(20);
  EXPECT_FALSE(menuShown);
}

}  // namespace
