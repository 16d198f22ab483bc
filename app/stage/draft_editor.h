// The Up Next editor: a button row ("Choose Picture or Movie…", "Clear Image"/"Clear Loop", then
// the parent's action buttons) and the caption field below it, with the import line under it:
// how far a movie's conversion has come ("Converting clip.mp4: 40 %"; Escape there cancels it),
// or why a chosen file did not become a picture or loop. Every edit goes through the stage's
// `setDraft`, so the Up Next preview follows each keystroke.
//
// Main thread only. Holds no state of its own: what it shows follows the stage's `draft`.
#pragma once

#include <QList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tamberlo::stage {

class Commands;
class Stage;

class DraftEditor : public QWidget {
  Q_OBJECT
 public:
  // English sources, with their mnemonics: shown through tr().
  static constexpr const char* kChooseImage = QT_TR_NOOP("Choose P&icture or Movie…");
  static constexpr const char* kClearLoop = QT_TR_NOOP("C&lear Loop");
  static constexpr const char* kClearImage = QT_TR_NOOP("C&lear Image");
  static constexpr const char* kCaptionPlaceholder = QT_TR_NOOP("Caption");
  static constexpr const char* kLoopPlaceholder = QT_TR_NOOP("Loops play without a caption");
  static constexpr const char* kMeInTheCorner = QT_TR_NOOP("Me in the c&orner");
  static constexpr const char* kCornerNames[4] = {QT_TR_NOOP("Top left"), QT_TR_NOOP("Top right"),
                                                  QT_TR_NOOP("Bottom left"), QT_TR_NOOP("Bottom right")};
  static constexpr const char* kSizeNames[3] = {QT_TR_NOOP("Small"), QT_TR_NOOP("Medium"), QT_TR_NOOP("Large")};

  // `onSubmit` runs when Return is pressed in the caption field; `actions` (which the editor
  // takes over) end the button row. The editor's two rows are `rowSpacing` apart.
  DraftEditor(Stage& stage, std::function<void()> onSubmit, const QList<QWidget*>& actions, int rowSpacing,
              QWidget* parent = nullptr);

  QPushButton* chooseImageButton() const { return chooseImage_; }
  QPushButton* clearButton() const { return clear_; }
  QLineEdit* captionField() const { return caption_; }
  QLabel* importProblemLabel() const { return importProblem_; }
  QCheckBox* insetSwitch() const { return inset_; }
  QComboBox* insetCornerBox() const { return insetCorner_; }
  QComboBox* insetSizeBox() const { return insetSize_; }

  // The switch follows the command layer's rule (no camera listed: disabled, saying why) once it
  // is given; before, it is refused only over the camera itself.
  void useCommands(Commands& commands);

  // Shows the file dialog; a confirmed picture becomes Up Next's picture, a movie a new loop card
  // and Up Next once it is converted. Cancelling does nothing.
  void chooseImageFile();
  // Up Next without its picture and its loop; the caption stays.
  void clearMedia();

 private:
  void showDraft();
  void captionEdited(const QString& text);
  void showInset();
  void showImportLine();

  Stage& stage_;
  std::function<void()> onSubmit_;
  QPushButton* chooseImage_;
  QPushButton* clear_;
  QLineEdit* caption_;
  QLabel* importProblem_;
  QCheckBox* inset_;
  QComboBox* insetCorner_;
  QComboBox* insetSize_;
  Commands* commands_ = nullptr;
};

}  // namespace tamberlo::stage
