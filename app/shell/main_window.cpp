#include "app/shell/main_window.h"

#include <QAction>
#include <QMenuBar>

#include "app/shell/content_view.h"
#include "app/shell/help_page.h"
#include "platform/ui/desktop.h"
#include "platform/ui/icons.h"

namespace tamberlo::shell {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), content_(new ContentView(this)) {
  setWindowTitle(QString::fromUtf8(kTitle));
  setCentralWidget(content_);

  help_ = new QAction(QString::fromUtf8(kHelpItem), this);
  help_->setIcon(ui::icon(ui::IconName::help, palette()));
  // Ctrl+? where the layout has "?" on a shifted key reaches Qt as Ctrl+Shift+?: take both.
  help_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question),
                       QKeySequence(Qt::Key_F1)});
  help_->setShortcutContext(Qt::ApplicationShortcut);
  connect(help_, &QAction::triggered, this, [] { ui::openUrl(helpPageAddress()); });
  menuBar()->addMenu(tr("&Help"))->addAction(help_);
  addAction(help_);

  // Exactly as wide as the content; as tall as the content allows (the saved cards may grow,
  // nothing shrinks below its minimum).
  setFixedWidth(ContentView::kWidth);
}

}  // namespace tamberlo::shell
