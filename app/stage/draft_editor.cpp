#include "app/stage/draft_editor.h"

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
#include "app/stage/commands.h"
#include "app/stage/movie_imports.h"
#include "app/stage/stage.h"
#include "platform/ui/desktop.h"
#include "platform/ui/icons.h"
#include "platform/ui/mnemonic_guard.h"

namespace tamberlo::stage {
namespace {

// The import line: while a conversion runs it takes the keyboard focus (Tab reaches it), shows
// its focus and cancels the conversion on Escape.
class ImportLine : public QLabel {
 public:
  ImportLine(MovieImports& imports, QWidget* parent) : QLabel(parent), imports_(imports) {}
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
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && imports_.cancelRunning()) {
      event->accept();
      return;
    }
    QLabel::keyPressEvent(event);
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

 private:
  MovieImports& imports_;
};

}  // namespace

DraftEditor::DraftEditor(Stage& stage, std::function<void()> onSubmit, const QList<QWidget*>& actions,
                         int rowSpacing, QWidget* parent)
    : QWidget(parent),
      stage_(stage),
      onSubmit_(std::move(onSubmit)),
      chooseImage_(new QPushButton(tr(kChooseImage), this)),
      clear_(new QPushButton(this)),
      caption_(new QLineEdit(this)),
      importProblem_(new ImportLine(stage.movieImports(), this)),
      inset_(new QCheckBox(tr(kMeInTheCorner), this)),
      insetCorner_(new QComboBox(this)),
      insetSize_(new QComboBox(this)) {
  static_cast<ImportLine*>(importProblem_)->focusChanged = [this] { showImportLine(); };
  chooseImage_->setIcon(ui::icon(ui::IconName::photo));
  chooseImage_->setToolTip(tr("Pick a picture for Up Next, or a movie to make into a loop card"));

  for (const char* corner : kCornerNames) insetCorner_->addItem(tr(corner));
  for (const char* size : kSizeNames) insetSize_->addItem(tr(size));
  insetCorner_->setAccessibleName(tr("Corner of the camera"));
  insetCorner_->setToolTip(tr("Which corner of Up Next shows you"));
  insetSize_->setAccessibleName(tr("Size of the camera"));
  insetSize_->setToolTip(tr("How large you appear in the corner"));

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addWidget(chooseImage_);
  buttons->addWidget(clear_);
  buttons->addStretch(1);
  for (QWidget* action : actions) {
    action->setParent(this);
    buttons->addWidget(action);
  }

  caption_->setClearButtonEnabled(false);
  // Typing or pasting stops at the bound every caption keeps to.
  caption_->setMaxLength(int(library::kCaptionLimit));
  caption_->setAccessibleName(tr("Caption"));
  // What is typed here goes on air: Alt+letter runs its mnemonic or nothing, it never types.
  ui::guardMnemonics(caption_);

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(rowSpacing);
  rows->addLayout(buttons);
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
  QObject::connect(&stage_, &Stage::importProblemChanged, this, &DraftEditor::showImportLine);
  QObject::connect(&stage_.movieImports(), &MovieImports::progressLineChanged, this, &DraftEditor::showImportLine);

  QObject::connect(chooseImage_, &QPushButton::clicked, this, &DraftEditor::chooseImageFile);
  QObject::connect(clear_, &QPushButton::clicked, this, &DraftEditor::clearMedia);
  // textEdited, not textChanged: only the user's edits become Up Next, never our own setText.
  QObject::connect(caption_, &QLineEdit::textEdited, this, &DraftEditor::captionEdited);
  QObject::connect(caption_, &QLineEdit::returnPressed, this, [this] {
    if (onSubmit_) onSubmit_();
  });
  QObject::connect(&stage_, &Stage::draftChanged, this, &DraftEditor::showDraft);
  // clicked and activated, not toggled and currentIndexChanged: only the user's choices change
  // Up Next, never the editor showing it.
  QObject::connect(inset_, &QCheckBox::clicked, this, [this](bool on) {
    if (commands_) {
      commands_->setInset(on);
    } else {
      Stage::Inset inset = stage_.draftInset();
      inset.on = on;
      stage_.setDraftInset(inset);
    }
    showInset();
  });
  QObject::connect(insetCorner_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= int(std::size(kInsetCorners))) return;
    Stage::Inset inset = stage_.draftInset();
    inset.shape.corner = kInsetCorners[index];
    stage_.setDraftInset(inset);
  });
  QObject::connect(insetSize_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= int(std::size(kInsetSizes))) return;
    Stage::Inset inset = stage_.draftInset();
    inset.shape.size = kInsetSizes[index];
    stage_.setDraftInset(inset);
  });
  showDraft();
}

void DraftEditor::useCommands(Commands& commands) {
  commands_ = &commands;
  QObject::connect(commands_, &Commands::changed, this, &DraftEditor::showInset);
  showInset();
}

void DraftEditor::showInset() {
  const Stage::Inset& inset = stage_.draftInset();
  const QString whyNot = commands_ ? commands_->whyUnavailable(Command::cameraInset)
                         : stage_.draft().liveCamera && !inset.on ? tr("Up Next shows the camera already")
                                                                  : QString();
  inset_->setChecked(inset.on);
  inset_->setEnabled(whyNot.isEmpty());
  const QString help = tr("Show the live camera in a corner over Up Next's card");
  inset_->setToolTip(whyNot.isEmpty() ? help : help + QLatin1Char('\n') + whyNot);
  inset_->setStatusTip(inset_->toolTip());
  for (int i = 0; i < int(std::size(kInsetCorners)); ++i)
    if (kInsetCorners[i] == inset.shape.corner) insetCorner_->setCurrentIndex(i);
  for (int i = 0; i < int(std::size(kInsetSizes)); ++i)
    if (kInsetSizes[i] == inset.shape.size) insetSize_->setCurrentIndex(i);
  // Where and how large may be chosen before switching it on, never over the camera itself.
  const bool choosable = whyNot.isEmpty() && !stage_.draft().liveCamera;
  insetCorner_->setEnabled(choosable);
  insetSize_->setEnabled(choosable);
}

void DraftEditor::showDraft() {
  const library::CardContent& draft = stage_.draft();
  const bool isLoop = draft.videoFile.has_value();
  clear_->setText(tr(isLoop ? kClearLoop : kClearImage));
  const QString whyNot = Commands::whyNoClear(draft);
  clear_->setEnabled(whyNot.isEmpty());
  clear_->setToolTip(whyNot.isEmpty() ? (isLoop ? tr("Make Up Next a caption card without the loop")
                                                : tr("Make Up Next a caption card without the picture"))
                                      : whyNot);
  caption_->setPlaceholderText(tr(isLoop ? kLoopPlaceholder : kCaptionPlaceholder));
  caption_->setEnabled(!isLoop);
  showInset();
  if (caption_->text() != draft.caption) {
    // Keep the cursor where the user was when the stage hands back what they just typed.
    const int cursor = caption_->cursorPosition();
    caption_->setText(draft.caption);
    caption_->setCursorPosition(qMin(cursor, int(draft.caption.size())));
  }
}

void DraftEditor::showImportLine() {
  const QString progress = stage_.movieImports().progressLine();
  const QString english = progress.isEmpty() ? stage_.importProblem() : progress;
  // Where the focus is, the line says what its key does.
  const QString hint = !progress.isEmpty() && importProblem_->hasFocus() ? tr(" · Esc cancels") : QString();
  importProblem_->setText(MovieImports::shown(english) + hint);
  importProblem_->setHidden(english.isEmpty());
  const bool converting = !progress.isEmpty();
  importProblem_->setFocusPolicy(converting ? Qt::TabFocus : Qt::NoFocus);
  importProblem_->setToolTip(converting ? tr("Press Escape here to cancel the conversion") : QString());
  importProblem_->setAccessibleDescription(importProblem_->toolTip());
  // The line that had the focus gives it back to the caption once nothing is left to cancel.
  if (!converting && importProblem_->hasFocus()) caption_->setFocus(Qt::OtherFocusReason);
}

void DraftEditor::captionEdited(const QString& text) {
  library::CardContent content = stage_.draft();
  if (content.caption == text) return;
  content.caption = text;
  stage_.setDraft(content);
}

void DraftEditor::chooseImageFile() {
  const std::optional<QString> file = ui::chooseImageFile(window());
  if (file && !file->isEmpty()) stage_.importFile(*file, false, true);
}

// Callers can reach this without the button, so the rule is checked again here.
void DraftEditor::clearMedia() {
  library::CardContent content = stage_.draft();
  if (!Commands::whyNoClear(content).isEmpty()) return;
  stage_.setDraft(Commands::withoutMedia(content));
}

}  // namespace tamberlo::stage
