// The one main window, "Tamberlo": its content and the menus a Linux desktop expects. File
// (Choose Picture or Movie…, Save Up Next as Card, Quit), Camera (Cut, Fade, Grab Still, Record Loop,
// Connect or Disconnect) and Help (Tamberlo Help, About Tamberlo). The menu entries and the Cut
// and Fade keys are the command layer's actions, so they follow the same rules as the window's
// buttons. The window is exactly as wide as its content and as tall as the content allows.
//
// Every control stays reachable on any screen: the content sits in a vertical scroll area that
// scrolls only when the screen is shorter than the content's minimum (a 1366 × 768 laptop with
// large text), and the window then grows by the scroll bar so the content keeps its width. It
// opens at the content's ideal height (two full rows of cards) clamped to the screen's free
// area, rather than Qt's default of two thirds of the screen.
//
// Picture and movie files dropped anywhere on the window (the Up Next preview, the cards) are
// imported, each becoming a card (Stage::importFiles).
//
// Main thread only.
#pragma once

#include <QMainWindow>

class QAction;
class QMenu;
class QScrollArea;

namespace tamberlo::shell {

class CommandActions;
class ContentView;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Tamberlo";
  static constexpr const char* kHelpItem = QT_TR_NOOP("Tamberlo Hel&p");
  static constexpr const char* kAboutItem = QT_TR_NOOP("A&bout Tamberlo");
  static constexpr const char* kQuitQuestion = QT_TR_NOOP("Quit Tamberlo?");

  explicit MainWindow(QWidget* parent = nullptr);

  ContentView* content() const { return content_; }
  QAction* helpAction() const { return help_; }
  QAction* aboutAction() const { return about_; }
  QAction* quitAction() const { return quit_; }
  // Choose Picture or Movie…, Cut, Fade, Record Loop and the other commands of the menus and the keyboard.
  CommandActions& commandActions() const { return *commands_; }
  // The text the About box shows: version, licence and the camera's state now.
  QString aboutText() const;
  QScrollArea* scrollArea() const { return scroll_; }

  QSize sizeHint() const override;

 protected:
  // Quitting while other applications read the camera leaves their calls on the placeholder:
  // the window asks first (Quit, or Cancel, which keeps feeding). Nobody reading: it just closes.
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The height the screen leaves for the window's inside (title bar and panels taken off).
  int availableInsideHeight() const;
  // Title bar and borders of the window manager's frame; 0 while not known.
  int frameHeight() const;
  // Scroll bar or not, and the width and minimum height that go with it.
  void fitToScreen();
  void makeMenus();

  ContentView* content_;
  CommandActions* commands_ = nullptr;
  QScrollArea* scroll_;
  QAction* help_;
  QAction* about_ = nullptr;
  QAction* quit_ = nullptr;
  bool sized_ = false;
  int fittedFrame_ = 0;
};

}  // namespace tamberlo::shell
