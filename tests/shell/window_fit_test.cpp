// The main window on screens of different heights: Qt's offscreen platform with two screens of
// our own (a short laptop screen and a full-HD one), so the fit is checked where it matters
// whatever the machine's display. Has its own main, which sets those screens up.
#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/shell/camera_setup_view.h"
#include "app/shell/card_grid_view.h"
#include "app/shell/card_list_model.h"
#include "app/shell/library_view.h"
#include "app/shell/loop_recorder_row.h"
#include "app/shell/draft_editor.h"
#include "app/shell/live_video_tab.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/shell/frame_preview.h"
#include "platform/settings/settings.h"
#include "platform/ui/style.h"

using namespace tamberlo;

namespace {

constexpr int kShortHeight = 560;
// 768 lines less a title bar of 31.
constexpr int kLaptopHeight = 737;

QScreen* screenNamed(const QString& name) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == name) return screen;
  return nullptr;
}

class WindowFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.filePath("library").toUtf8());
    qputenv("TAMBERLO_CAMERA_SERVICE_DIR", dir.filePath("no-camera").toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
  }

  // The window, first shown on the named screen.
  std::unique_ptr<shell::MainWindow> showOn(const QString& name) {
    QScreen* screen = screenNamed(name);
    EXPECT_NE(screen, nullptr) << name.toStdString();
    auto window = std::make_unique<shell::MainWindow>();
    window->winId();
    window->windowHandle()->setScreen(screen);
    window->move(screen->geometry().topLeft());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  QTemporaryDir dir;
};

// A laptop screen shorter than the content: the window fits the screen, keeps the content's
// width beside a scroll bar, and every row can be scrolled into view.
TEST_F(WindowFitTest, OnAShortScreenEveryRowCanBeScrolledTo) {
  auto window = showOn("short");
  shell::ContentView* content = window->content();
  ASSERT_GT(content->minimumSizeHint().height(), kShortHeight) << "the short screen must be shorter than the content";
  EXPECT_LE(window->frameGeometry().height(), kShortHeight);
  QScrollArea* scroll = window->scrollArea();
  ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
  EXPECT_EQ(content->width(), shell::ContentView::kWidth) << "the scroll bar is beside the content, not over it";
  EXPECT_EQ(window->minimumWidth(), window->maximumWidth());
  for (QWidget* row : std::initializer_list<QWidget*>{content->liveVideoTab()->livePreview(), content->cameraSetup()}) {
    scroll->ensureWidgetVisible(row, 0, 0);
    const QRect shown(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << row->metaObject()->className();
  }
  // Nothing is squeezed below its own minimum: the previews keep their whole 16:9 box.
  EXPECT_EQ(content->liveVideoTab()->livePreview()->height(),
            content->liveVideoTab()->livePreview()->sizeHint().height());
}

// A 1366 x 768 laptop at 100 %, less a window manager's title bar: everything fits with no outer
// scroll bar, the two previews, the editor and at least one full row of cards.
TEST_F(WindowFitTest, OnALaptopScreenEverythingFitsWithoutAnOuterScrollBar) {
  auto window = showOn("laptop");
  shell::ContentView* content = window->content();
  QApplication::processEvents();
  EXPECT_FALSE(window->scrollArea()->verticalScrollBar()->isVisible())
      << "content needs " << content->layout()->minimumHeightForWidth(shell::ContentView::kWidth) << " of "
      << window->scrollArea()->viewport()->height();
  EXPECT_EQ(window->width(), shell::ContentView::kWidth);
  EXPECT_LE(window->frameGeometry().height(), kLaptopHeight);
  QWidget* viewport = window->scrollArea()->viewport();
  shell::LiveVideoTab* tab = content->liveVideoTab();
  for (QWidget* row : std::initializer_list<QWidget*>{tab->draftPreview(), tab->livePreview(), tab->editor(),
                                                       tab->recorderRow(), content->cameraSetup()}) {
    const QRect shown(row->mapTo(viewport, QPoint(0, 0)), row->size());
    EXPECT_TRUE(viewport->rect().contains(shown)) << row->metaObject()->className() << " at " << shown.y() << "+" << shown.height() << " in " << viewport->height() << ", content " << content->height() << ", window " << window->height();
    EXPECT_GE(row->height(), row->minimumSizeHint().height()) << row->metaObject()->className();
  }
  shell::CardGridView& grid = content->libraryView()->grid();
  EXPECT_GE(grid.viewport()->height(), grid.tileRect(0).bottom() + 1) << "the first row of cards is whole";
}

// A full-HD screen holds the whole window at its ideal height: no scroll bar, and two full rows
// of cards (Qt alone would open it at two thirds of the screen, cutting the second row).
TEST_F(WindowFitTest, OnAFullHDScreenItOpensAtItsIdealHeightWithTwoRowsOfCards) {
  auto window = showOn("tall");
  shell::ContentView* content = window->content();
  EXPECT_FALSE(window->scrollArea()->verticalScrollBar()->isVisible());
  EXPECT_EQ(window->width(), shell::ContentView::kWidth);
  shell::CardGridView& grid = content->libraryView()->grid();
  ASSERT_GE(content->libraryView()->model().count(), 6) << "the starter cards fill two rows";
  EXPECT_GE(grid.viewport()->height(), grid.tileRect(grid.columnCount()).bottom() + 1)
      << "the second row of cards is whole";
  EXPECT_LE(window->frameGeometry().height(), screenNamed("tall")->availableGeometry().height());
  // Nothing hangs below the window's edge.
  EXPECT_LE(content->height(), window->scrollArea()->viewport()->height());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir config;
  if (!config.isValid()) return 2;
  const QString file = config.filePath("screens.json");
  QFile json(file);
  if (!json.open(QIODevice::WriteOnly)) return 2;
  json.write(QStringLiteral(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
    "screens": [
      {"name": "short", "x": 0, "y": 0, "width": 1366, "height": %1, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "laptop", "x": 3286, "y": 0, "width": 1366, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "tall", "x": 1366, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})")
                 .arg(kShortHeight)
                 .arg(kLaptopHeight)
                 .toUtf8());
  json.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).toUtf8());
  QApplication app(argc, argv);
  ui::applyApplicationStyle(app);
  return RUN_ALL_TESTS();
}
