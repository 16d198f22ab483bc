/*
 * Holds the content in a scroll area, builds the menus from its actions and fits the window to the
 * screen. fitToScreen() settles scroll bar, width and minimum height together; it runs at
 * construction, on the first show, and again when the content's layout, the screen or the frame
 * height changes. The opening height waits for showEvent(), when the native window and its screen
 * signal are there. Closing passes through closeEvent(), which asks the camera feeder for readers,
 * and dropped files go to the model's stage.
 */
#include "app/shell/main_window.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QEvent>
#include <QMoveEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>

#include <algorithm>

#include "app/camera/camera_feeder.h"
#include "app/shell/camera_setup_view.h"
#include "app/shell/library_view.h"
#include "app/shell/live_video_tab.h"
#include "app/shell/loop_recorder_row.h"
#include "app/shell/command_actions.h"
#include "app/shell/content_view.h"
#include "app/model/app_model.h"
#include "app/shell/draft_editor.h"
#include "tamberlo/build_config.h"
#include "app/shell/help_page.h"
#include "platform/ui/desktop.h"
#include "platform/ui/icons.h"

namespace tamberlo::shell {
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), content_(new ContentView), scroll_(new QScrollArea(this)) {
  setWindowTitle(QString::fromUtf8(kTitle));
  setAcceptDrops(true);
  scroll_->setObjectName(QStringLiteral("contentScrollArea"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // Not a stop of its own for Tab (it would be an unnamed one, with no focus to see): it scrolls
  // to whichever control takes the focus.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidget(content_);
  setCentralWidget(scroll_);
  // A status that wraps onto another line raises the content's minimum: the fit follows it.
  content_->installEventFilter(this);

  help_ = new QAction(tr(kHelpItem), this);
  help_->setIcon(ui::icon(ui::IconName::help));
  // Ctrl+? where the layout has "?" on a shifted key reaches Qt as Ctrl+Shift+?: take both.
  help_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question),
                       QKeySequence(Qt::Key_F1)});
  help_->setShortcutContext(Qt::ApplicationShortcut);
  connect(help_, &QAction::triggered, this, [] { ui::openUrl(helpPageAddress()); });
  // A shortcut works only while its action belongs to a widget: the window holds this one itself,
  // besides the Help menu.
  addAction(help_);
  makeMenus();

  // A first estimate: the frame still counts as 0 and the window is hidden, so its height is not
  // cut down yet. showEvent() fits again.
  fitToScreen();
}

void MainWindow::makeMenus() {
  using model::Command;
  // The actions come from the content, so it must exist before the menus; commandActions()
  // dereferences this pointer.
  commands_ = &content_->commandActions();

  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(commands_->action(Command::chooseImage));
  file->addAction(commands_->action(Command::saveUpNext));
  file->addSeparator();
  quit_ = file->addAction(tr("&Quit"));
  quit_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)});
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  // Closes the window instead of ending the program outright, so closeEvent() can still ask its
  // question.
  connect(quit_, &QAction::triggered, this, &QWidget::close);
  addAction(quit_);

  QMenu* camera = menuBar()->addMenu(tr("&Camera"));
  camera->addAction(commands_->action(Command::cut));
  camera->addAction(commands_->action(Command::fade));
  camera->addSeparator();
  camera->addAction(commands_->action(Command::cameraInset));
  QMenu* place = camera->addMenu(tr("Corner and Si&ze"));
  place->addActions(commands_->insetCorners());
  place->addSeparator();
  place->addActions(commands_->insetSizes());
  camera->addSeparator();
  camera->addAction(commands_->action(Command::grabStill));
  camera->addAction(commands_->action(Command::recordLoop));
  camera->addSeparator();
  camera->addAction(commands_->action(Command::connection));

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(help_);
  about_ = help->addAction(tr(kAboutItem));
  connect(about_, &QAction::triggered, this,
          [this] { QMessageBox::about(this, tr("About Tamberlo"), aboutText()); });
  // A disabled entry says why when the pointer rests on it.
  for (QMenu* menu : {file, camera, place, help}) menu->setToolTipsVisible(true);
}

QString MainWindow::aboutText() const {
  const QString camera = content_->model().feeder().status().shown();
  // The text is HTML, hence the escaped status: a "<" in it would be read as markup.
  return tr("<h3>Tamberlo %1</h3>"
            "<p>Shows prepared pictures, captions and loops in video calls through the virtual camera "
            "“Tamberlo”.</p>"
            "<p>Camera: %2</p>"
            "<p>Copyright 2026 The Tamberlo developers. All rights reserved; see "
            "/usr/share/doc/tamberlo/copyright.</p>")
      .arg(QString::fromUtf8(build::kVersion), camera.isEmpty() ? tr("not connected yet") : camera.toHtmlEscaped());
}

QSize MainWindow::sizeHint() const {
  const int chrome = menuBar()->sizeHint().height();
  const int ideal = content_->sizeHint().height() + chrome;
  // The width is fixed by fitToScreen(), so only the height is worked out: an ideal of 925 with
  // 698 free gives 698.
  return {width(), std::min(ideal, availableInsideHeight())};
}

int MainWindow::availableInsideHeight() const {
  const QScreen* where = screen();
  // With no screen to measure, the largest widget size stands for no limit, so nothing scrolls.
  if (!where) return QWIDGETSIZE_MAX;
  // The frame is known only once the window manager has framed the window (0 until then, and
  // always without one); moveEvent fits again when it becomes known.
  return where->availableGeometry().height() - frameHeight();
}

int MainWindow::frameHeight() const { return std::max(0, frameGeometry().height() - height()); }

void MainWindow::fitToScreen() {
  const int chrome = menuBar()->sizeHint().height();
  // Rows whose height depends on their width (wrapping status texts) make the scroll area keep
  // the content at its height for its width, however short the window: that is its minimum.
  const int contentMinimum = content_->hasHeightForWidth()
                                 ? std::max(content_->minimumSizeHint().height(), content_->heightForWidth(ContentView::kWidth))
                                 : content_->minimumSizeHint().height();
  const int room = availableInsideHeight() - chrome;
  // For example, with 690 free and a menu bar of 25, room is 665. A content minimum of 700 then
  // scrolls: the width grows by the bar, the area's minimum is 665 and a taller visible window
  // shrinks to 690. A minimum of 600 gets no bar and becomes the area's minimum.
  const bool scrolls = contentMinimum > room;
  scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int bar = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  setFixedWidth(ContentView::kWidth + bar);
  // Room can be negative on a very low screen, and a minimum height must not be.
  scroll_->setMinimumHeight(scrolls ? std::max(0, room) : contentMinimum);
  // Only shrinks, and only once shown: a height the user made smaller is kept, and the opening
  // height is left to showEvent().
  if (scrolls && isVisible() && height() > room + chrome) resize(width(), room + chrome);
  // moveEvent() compares with this, so ordinary moves cost no new fit.
  fittedFrame_ = frameHeight();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  const int readers = content_->model().feeder().cameraReaders();
  if (readers <= 0) {
    QMainWindow::closeEvent(event);
    return;
  }
  QMessageBox question(QMessageBox::Warning, tr(kQuitQuestion),
                       tr("%n application(s) show the Tamberlo camera now.", nullptr, readers), QMessageBox::NoButton,
                       this);
  question.setInformativeText(tr("If you quit, they show the placeholder until Tamberlo runs again."));
  QPushButton* quit = question.addButton(tr("&Quit"), QMessageBox::AcceptRole);
  QPushButton* keep = question.addButton(tr("&Cancel"), QMessageBox::RejectRole);
  // A stray Return in a live call must not end the picture.
  question.setDefaultButton(keep);
  question.setEscapeButton(keep);
  question.exec();
  // Escape and closing the question count as a click on the escape button, so they mean Cancel.
  // Ignoring the event is what keeps the window open.
  if (question.clickedButton() == quit) {
    QMainWindow::closeEvent(event);
  } else {
    event->ignore();
  }
}

namespace {

// The local files a drag carries; empty when it carries anything else too.
QStringList droppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    // Throws away what was gathered so far: a local picture followed by a web link imports
    // nothing, not the picture alone.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return {};
    files << url.toLocalFile();
  }
  return files;
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (droppedFiles(event->mimeData()).isEmpty()) return QMainWindow::dragEnterEvent(event);
  // A source may propose a move, after which it may delete its files; asking for a copy leaves
  // them where they are.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (droppedFiles(event->mimeData()).isEmpty()) return QMainWindow::dragMoveEvent(event);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QStringList files = droppedFiles(event->mimeData());
  if (files.isEmpty()) return QMainWindow::dropEvent(event);
  event->setDropAction(Qt::CopyAction);
  event->accept();
  content_->model().videoStage().importFiles(files);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (sized_ && frameHeight() != fittedFrame_) fitToScreen();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) fitToScreen();
  // Passed on, not consumed, so the content still handles its own layout request after the fit.
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Later shows keep the height the window has by then.
  if (sized_) return;
  sized_ = true;
  // The native window exists by now, which it need not in the constructor, so its screen signal
  // can be connected here, once.
  if (QWindow* window = windowHandle()) {
    connect(window, &QWindow::screenChanged, this, [this] { fitToScreen(); });
  }
  // Fit first: sizeHint() returns the current width, which the fit sets.
  fitToScreen();
  resize(width(), sizeHint().height());
}

}  // namespace tamberlo::shell
