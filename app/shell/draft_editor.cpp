#include "app/shell/draft_editor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <functional>

#include "app/library/card_library.h"
#include "app/model/commands.h"
#include "app/library/movie_imports.h"
#include "app/stage/stage.h"
#include "platform/ui/action_button.h"
#include "platform/ui/desktop.h"
#include "platform/ui/icons.h"
#include "platform/ui/mnemonic_guard.h"

namespace tamberlo::shell {
namespace {

// The import line: while a conversion runs it takes the keyboard focus (Tab reaches it) and shows
// its focus; Escape there is the cancel action's key.
class ImportLine : public QLabel {
 public:
  explicit ImportLine(QWidget* parent) : QLabel(parent) {}
  std::function<void()> focusChanged;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLabel::focusInEvent(event);
    if (focusChanged) focusChanged();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLabel::focusOutEvent(event);
    if (focusChanged) focusChanged();
  }
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = contentsRect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
  }
};

}  // namespace

DraftEditor::DraftEditor(stage::Stage& stage, const model::CommandActionSource& actions, const QList<QWidget*>& buttons,
                         int rowSpacing, QWidget* parent)
    : QWidget(parent),
      stage_(stage),
      submit_(actions.action(model::Command::cut)),
      cancelImport_(actions.action(model::Command::cancelImport)),
      corners_(actions.insetCorners()),
      sizes_(actions.insetSizes()),
      chooseImage_(new QPushButton(this)),
      clear_(new QPushButton(this)),
      caption_(new QLineEdit(this)),
      importProblem_(new ImportLine(this)),
      inset_(new QCheckBox(this)),
      insetCorner_(new QComboBox(this)),
      insetSize_(new QComboBox(this)) {
  static_cast<ImportLine*>(importProblem_)->focusChanged = [this] { showImportLine(); };
  ui::bindButton(chooseImage_, actions.action(model::Command::chooseImage));
  ui::bindButton(clear_, actions.action(model::Command::clearMedia));
  ui::bindButton(inset_, actions.action(model::Command::cameraInset));
  importProblem_->addAction(cancelImport_);

  for (QAction* corner : corners_) insetCorner_->addItem(corner->text());
  for (QAction* size : sizes_) insetSize_->addItem(size->text());
  insetCorner_->setAccessibleName(tr("Corner of the camera"));
  insetCorner_->setToolTip(tr("Which corner of Up Next shows you"));
  insetSize_->setAccessibleName(tr("Size of the camera"));
  insetSize_->setToolTip(tr("How large you appear in the corner"));

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(chooseImage_);
  row->addWidget(clear_);
  row->addStretch(1);
  for (QWidget* button : buttons) {
    button->setParent(this);
    row->addWidget(button);
  }

  caption_->setClearButtonEnabled(false);
  // Typing or pasting stops at the bound every caption keeps to.
  caption_->setMaxLength(int(render::kCaptionLimit));
  caption_->setAccessibleName(tr("Caption"));
  // What is typed here goes on air: Alt+letter runs its mnemonic or nothing, it never types.
  ui::guardMnemonics(caption_);

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(rowSpacing);
  rows->addLayout(row);
  // The inset belongs to what Up Next shows, as the caption does: beside it, where the row has
  // room, so the picture's button and Fade and Cut keep their whole words.
  auto* captionRow = new QHBoxLayout;
  captionRow->setContentsMargins(0, 0, 0, 0);
  captionRow->addWidget(caption_, 1);
  captionRow->addSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  captionRow->addWidget(inset_);
  captionRow->addWidget(insetCorner_);
  captionRow->addWidget(insetSize_);
  rows->addLayout(captionRow);
  rows->addWidget(importProblem_);
  importProblem_->setTextFormat(Qt::PlainText);
  importProblem_->setWordWrap(true);
  importProblem_->setHidden(true);
  importProblem_->setObjectName(QStringLiteral("importLine"));
  // In the focus chain from the start (a chain that is ordered later leaves out widgets that take
  // no focus); showImportLine then makes it a stop only while there is something to cancel.
  importProblem_->setFocusPolicy(Qt::TabFocus);
  QObject::connect(&stage_, &stage::Stage::importProblemChanged, this, &DraftEditor::showImportLine);
  QObject::connect(&stage_.movieImports(), &library::MovieImports::progressLineChanged, this, &DraftEditor::showImportLine);

  // textEdited, not textChanged: only the user's edits become Up Next, never our own setText.
  QObject::connect(caption_, &QLineEdit::textEdited, this, &DraftEditor::captionEdited);
  // Return is a Cut, which its action refuses while Up Next is the same as On Air.
  QObject::connect(caption_, &QLineEdit::returnPressed, submit_, &QAction::trigger);
  QObject::connect(&stage_, &stage::Stage::draftChanged, this, &DraftEditor::showDraft);
  // activated, not currentIndexChanged: only the user's choices change Up Next, never the editor
  // showing it.
  QObject::connect(insetCorner_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < corners_.size()) corners_.at(index)->trigger();
  });
  QObject::connect(insetSize_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < sizes_.size()) sizes_.at(index)->trigger();
  });
  for (QAction* place : corners_ + sizes_) QObject::connect(place, &QAction::changed, this, &DraftEditor::showInsetPlace);
  QObject::connect(cancelImport_, &QAction::changed, this, &DraftEditor::showImportLine);
  showInsetPlace();
  showDraft();
}

void DraftEditor::showInsetPlace() {
  // The pickers show the checked corner and size; they are enabled while the actions are.
  for (int i = 0; i < corners_.size(); ++i)
    if (corners_.at(i)->isChecked()) insetCorner_->setCurrentIndex(i);
  for (int i = 0; i < sizes_.size(); ++i)
    if (sizes_.at(i)->isChecked()) insetSize_->setCurrentIndex(i);
  insetCorner_->setEnabled(!corners_.isEmpty() && corners_.first()->isEnabled());
  insetSize_->setEnabled(!sizes_.isEmpty() && sizes_.first()->isEnabled());
}

void DraftEditor::showDraft() {
  const render::CardContent& draft = stage_.draft();
  const bool isLoop = draft.videoFile.has_value();
  caption_->setPlaceholderText(tr(isLoop ? kLoopPlaceholder : kCaptionPlaceholder));
  caption_->setEnabled(!isLoop);
  if (caption_->text() != draft.caption) {
    // Keep the cursor where the user was when the stage hands back what they just typed.
    const int cursor = caption_->cursorPosition();
    caption_->setText(draft.caption);
    caption_->setCursorPosition(qMin(cursor, int(draft.caption.size())));
  }
}

void DraftEditor::showImportLine() {
  const std::optional<library::ImportProgress> progress = stage_.movieImports().progress();
  const bool converting = progress.has_value();
  const QString line = converting ? progress->shown() : stage_.importProblem().shown();
  // Where the focus is, the line says what its key does.
  const QString hint = converting && importProblem_->hasFocus() ? tr(" · Esc cancels") : QString();
  importProblem_->setText(line + hint);
  importProblem_->setHidden(line.isEmpty());
  importProblem_->setFocusPolicy(converting ? Qt::TabFocus : Qt::NoFocus);
  importProblem_->setToolTip(converting && cancelImport_->isEnabled() ? cancelImport_->toolTip() : QString());
  importProblem_->setAccessibleDescription(importProblem_->toolTip());
  // The line that had the focus gives it back to the caption once nothing is left to cancel.
  if (!converting && importProblem_->hasFocus()) caption_->setFocus(Qt::OtherFocusReason);
}

void DraftEditor::captionEdited(const QString& text) {
  render::CardContent content = stage_.draft();
  if (content.caption == text) return;
  content.caption = text;
  stage_.setDraft(content);
}

void DraftEditor::chooseImageFile() {
  const std::optional<QString> file = ui::chooseImageFile(window());
  if (file && !file->isEmpty()) stage_.importFile(*file, false, true);
}

}  // namespace tamberlo::shell
