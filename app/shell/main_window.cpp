#include "app/shell/main_window.h"

#include <QAction>
#include <QEvent>
#include <QMoveEvent>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>

#include <algorithm>

#include "app/shell/content_view.h"
#include "app/shell/help_page.h"
#include "platform/ui/desktop.h"
#include "platform/ui/icons.h"

namespace tamberlo::shell {
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), content_(new ContentView), scroll_(new QScrollArea(this)) {
  setWindowTitle(QString::fromUtf8(kTitle));
  scroll_->setObjectName(QStringLiteral("contentScrollArea"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(content_);
  setCentralWidget(scroll_);
  // A status that wraps onto another line raises the content's minimum: the fit follows it.
  content_->installEventFilter(this);

  help_ = new QAction(QString::fromUtf8(kHelpItem), this);
  help_->setIcon(ui::icon(ui::IconName::help, palette()));
  // Ctrl+? where the layout has "?" on a shifted key reaches Qt as Ctrl+Shift+?: take both.
  help_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question),
                       QKeySequence(Qt::Key_F1)});
  help_->setShortcutContext(Qt::ApplicationShortcut);
  connect(help_, &QAction::triggered, this, [] { ui::openUrl(helpPageAddress()); });
  menuBar()->addMenu(tr("&Help"))->addAction(help_);
  addAction(help_);

  fitToScreen();
}

QSize MainWindow::sizeHint() const {
  const int chrome = menuBar()->sizeHint().height();
  const int ideal = content_->sizeHint().height() + chrome;
  return {width(), std::min(ideal, availableInsideHeight())};
}

int MainWindow::availableInsideHeight() const {
  const QScreen* where = screen();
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
  const bool scrolls = contentMinimum > room;
  scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int bar = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  setFixedWidth(ContentView::kWidth + bar);
  scroll_->setMinimumHeight(scrolls ? std::max(0, room) : contentMinimum);
  if (scrolls && isVisible() && height() > room + chrome) resize(width(), room + chrome);
  fittedFrame_ = frameHeight();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (sized_ && frameHeight() != fittedFrame_) fitToScreen();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) fitToScreen();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (sized_) return;
  sized_ = true;
  if (QWindow* window = windowHandle()) {
    connect(window, &QWindow::screenChanged, this, [this] { fitToScreen(); });
  }
  fitToScreen();
  resize(width(), sizeHint().height());
}

}  // namespace tamberlo::shell
