/*
 * Lays out the status texts and buttons for the virtual camera and keeps the texts in step with
 * the objects that do the work. A click on an install, remove or set-up button goes straight to
 * the installer or the loopback object, and the view changes nothing itself at that moment. When
 * one of those objects or the feeder signals a change, the matching show method reads the current
 * status again and replaces the text. Colours and the help icon follow a separate path, from
 * palette changes through updateLook().
 */
#include "app/shell/camera_setup_view.h"

#include <QEvent>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/camera/camera_feeder.h"
#include "app/camera/extension_installer.h"
#include "app/camera/loopback_setup.h"
#include "platform/ui/action_button.h"
#include "platform/ui/desktop.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/style.h"

namespace tamberlo::shell {

// The feeder is only borrowed and must outlive the view, while the installer and the loopback
// setup are made here with the view as their parent. The Connect button gets its behaviour from
// `connection`, so no click handler for it is connected here.
CameraSetupView::CameraSetupView(camera::CameraFeeder& feeder, QAction* connection, QUrl helpPage, QWidget* parent)
    : QWidget(parent),
      feeder_(feeder),
      installer_(new camera::ExtensionInstaller(this)),
      helpPage_(std::move(helpPage)),
      feederStatus_(new ui::ElidedLabel(0, this)),
      connectButton_(new QPushButton(this)),
      installerStatus_(new ui::ElidedLabel(kInstallerStatusLines, this)),
      install_(new QPushButton(tr("Inst&all"), this)),
      remove_(new QPushButton(tr("Re&move"), this)),
      help_(new QToolButton(this)),
      loopback_(new camera::LoopbackSetup(this)),
      loopbackStatus_(new ui::ElidedLabel(1, this)),
      setUpLoopback_(new QPushButton(tr(kSetUpLoopback), this)) {
  // This needs the three status labels and the help button, so it can run only once the
  // initialiser list has made them.
  updateLook();
  ui::bindButton(connectButton_, connection);
  install_->setToolTip(tr("Install the camera extension as a service of your session, and start it"));
  remove_->setToolTip(tr("Stop the camera extension and remove its service"));
  setUpLoopback_->setToolTip(tr("Load the V4L2 loopback device now, so that apps that read V4L2 cameras find "
                                "Tamberlo; your system asks for your password"));
  help_->setAutoRaise(true);
  help_->setToolTip(tr("Open Tamberlo Help in your browser"));
  help_->setAccessibleName(tr("Tamberlo Help"));

  // One grid, so both rows' labels, texts and buttons line up in columns.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->addWidget(ui::makeRowLabel(tr("Camera"), this), 0, 0);
  grid->addWidget(feederStatus_, 0, 1);
  // The Camera row's one button ends where the Extension row's buttons end.
  grid->addWidget(connectButton_, 0, 2, 1, 3, Qt::AlignRight);
  grid->addWidget(ui::makeRowLabel(tr("Extension"), this), 1, 0);
  grid->addWidget(installerStatus_, 1, 1);
  grid->addWidget(install_, 1, 2);
  grid->addWidget(remove_, 1, 3);
  grid->addWidget(help_, 1, 4);
  grid->addWidget(ui::makeRowLabel(tr("Device"), this), 2, 0);
  // The status has the whole row while the button is away (its longer texts need it), and the
  // row keeps the button's height, so the window does not jump when the button comes and goes.
  auto* loopbackRow = new QHBoxLayout;
  loopbackRow->setSpacing(8);
  loopbackRow->addWidget(loopbackStatus_, 1);
  loopbackRow->addWidget(setUpLoopback_);
  // The nested row spans columns 1 to 4, the same width that the status and the buttons take in
  // the rows above.
  grid->addLayout(loopbackRow, 2, 1, 1, 4);
  grid->setRowMinimumHeight(2, setUpLoopback_->sizeHint().height());
  // Only the status column takes up spare width, so the buttons keep their size at the right edge.
  grid->setColumnStretch(1, 1);

  connect(install_, &QPushButton::clicked, installer_, &camera::ExtensionInstaller::install);
  connect(remove_, &QPushButton::clicked, installer_, &camera::ExtensionInstaller::remove);
  connect(help_, &QToolButton::clicked, this, [this] { ui::openUrl(helpPage_); });
  connect(setUpLoopback_, &QPushButton::clicked, loopback_, &camera::LoopbackSetup::load);
  connect(loopback_, &camera::LoopbackSetup::changed, this, &CameraSetupView::showLoopback);
  // With the view as receiver, Qt drops this connection when the view is destroyed, although the
  // feeder lives on.
  connect(&feeder_, &camera::CameraFeeder::statusChanged, this, &CameraSetupView::showFeeder);
  connect(installer_, &camera::ExtensionInstaller::statusChanged, this, &CameraSetupView::showInstaller);
  // The signals report later changes only, so the state at construction has to be read once by
  // hand.
  showFeeder();
  showInstaller();
  showLoopback();
}

// The row is added at most once: a second call returns at once and ignores both its `mirrored`
// value and its callback.
void CameraSetupView::addPreviewMirror(bool mirrored, std::function<void(bool)> changed) {
  if (mirror_) return;
  // The cast relies on the constructor having installed a QGridLayout; another kind of layout
  // there would break it.
  auto* grid = static_cast<QGridLayout*>(layout());
  mirror_ = new QCheckBox(tr("Mirror m&y camera in Up Next and On Air, as calls show your own picture"), this);
  mirror_->setToolTip(tr("Only the previews here are mirrored: the Tamberlo camera always sends the picture as the "
                         "camera sees it"));
  // The box is set before toggled is connected, so the initial value does not run `changed`.
  mirror_->setChecked(mirrored);
  // The constructor fills rows 0 to 2, so rowCount() is 3 here and the new row goes below them.
  const int row = grid->rowCount();
  grid->addWidget(ui::makeRowLabel(tr("Preview"), this), row, 0);
  grid->addWidget(mirror_, row, 1, 1, 4);
  // The callback moves into the connection and lives as long as that does; an empty one is allowed
  // and skipped.
  connect(mirror_, &QCheckBox::toggled, this, [changed = std::move(changed)](bool on) {
    if (changed) changed(on);
  });
}

void CameraSetupView::showFeeder() {
  feederStatus_->setText(feeder_.status().shown());
}

void CameraSetupView::showInstaller() { installerStatus_->setText(installer_->status().shown()); }

// The button shows only where it can help: the module is there and not loaded.
void CameraSetupView::showLoopback() {
  loopbackStatus_->setText(loopback_->status());
  setUpLoopback_->setVisible(loopback_->canLoad());
}

// The colour and icon are fixed values taken from the palette at the time of the call, so they go
// stale when it changes and must be set again.
void CameraSetupView::updateLook() {
  const QColor secondary = ui::secondaryTextColor(palette());
  feederStatus_->setColor(secondary);
  installerStatus_->setColor(secondary);
  loopbackStatus_->setColor(secondary);
  help_->setIcon(ui::icon(ui::IconName::help));
}

void CameraSetupView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) updateLook();
}

}  // namespace tamberlo::shell
