// The one main window, "Tamberlo": its content and the Help menu with its single command. The
// window is exactly as wide as its content and as tall as the content allows.
//
// Main thread only.
#pragma once

#include <QMainWindow>

class QAction;

namespace tamberlo::shell {

class ContentView;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Tamberlo";
  static constexpr const char* kHelpItem = "Tamberlo Help";

  explicit MainWindow(QWidget* parent = nullptr);

  ContentView* content() const { return content_; }
  QAction* helpAction() const { return help_; }

 private:
  ContentView* content_;
  QAction* help_;
};

}  // namespace tamberlo::shell
