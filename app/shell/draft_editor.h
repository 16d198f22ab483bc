// The Up Next editor: a button row ("Choose Picture or Movie…", "Clear Image"/"Clear Loop", then
// the parent's action buttons) and the caption field below it, with the import line under it:
// how far a movie's conversion has come ("Converting clip.mp4: 40 %"; Escape there cancels it),
// or why a chosen file did not become a picture or loop. Every edit goes through the stage's
// `setDraft`, so the Up Next preview follows each keystroke.
//
// Its buttons, the inset switch and the corner and size pickers are the faces of the window's
// actions (Choose, Clear, Me in the corner and its places); Return in the caption triggers Cut,
// and Escape on the import line the cancelling of the conversion.
//
// Main thread only. Holds no state of its own: what it shows follows the stage's `draft` and the
// actions.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tamberlo::stage {
class Stage;
}  // namespace tamberlo::stage

namespace tamberlo::model {
class CommandActionSource;
}  // namespace tamberlo::model

namespace tamberlo::shell {

class DraftEditor : public QWidget {
  Q_OBJECT
 public:
  // English sources: shown through tr().
  static constexpr const char* kCaptionPlaceholder = QT_TR_NOOP("Caption");
  static constexpr const char* kLoopPlaceholder = QT_TR_NOOP("Loops play without a caption");

  // `buttons` (which the editor takes over) end the button row. The editor's two rows are
  // `rowSpacing` apart.
  DraftEditor(stage::Stage& stage, const model::CommandActionSource& actions, const QList<QWidget*>& buttons, int rowSpacing,
              QWidget* parent = nullptr);

  QPushButton* chooseImageButton() const { return chooseImage_; }
  QPushButton* clearButton() const { return clear_; }
  QLineEdit* captionField() const { return caption_; }
  QLabel* importProblemLabel() const { return importProblem_; }
  QCheckBox* insetSwitch() const { return inset_; }
  QComboBox* insetCornerBox() const { return insetCorner_; }
  QComboBox* insetSizeBox() const { return insetSize_; }

  // Shows the file dialog; a confirmed picture becomes Up Next's picture, a movie a new loop card
  // and Up Next once it is converted. Cancelling does nothing.
  void chooseImageFile();

 private:
  void showDraft();
  void captionEdited(const QString& text);
  void showInsetPlace();
  void showImportLine();

  stage::Stage& stage_;
  QAction* submit_;
  QAction* cancelImport_;
  QList<QAction*> corners_;
  QList<QAction*> sizes_;
  QPushButton* chooseImage_;
  QPushButton* clear_;
  QLineEdit* caption_;
  QLabel* importProblem_;
  QCheckBox* inset_;
  QComboBox* insetCorner_;
  QComboBox* insetSize_;
};

}  // namespace tamberlo::shell
