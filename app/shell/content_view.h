// The main window's content: the live video section, the saved cards and the camera setup, one
// above the other, 856 wide. It owns the AppModel, made when the content is made and kept for as
// long as it lives. When first shown it asks for camera access and, granted, connects the feed.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/capture/capture_access.h"
#include "platform/dispatch/main_thread_inbox.h"

namespace tamberlo::model {
class AppModel;
}  // namespace tamberlo::model
namespace tamberlo::shell {

class LiveVideoTab;
class CameraSetupView;
class LibraryView;
class CommandActions;

class ContentView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 856;
  static constexpr int kPadding = 20;
  static constexpr int kSpacing = 14;

  explicit ContentView(QWidget* parent = nullptr);
  ~ContentView() override;

  model::AppModel& model() const { return *model_; }
  // The commands of the menus, the keys and the buttons.
  CommandActions& commandActions() const { return *commands_; }
  LiveVideoTab* liveVideoTab() const { return liveVideoTab_; }
  LibraryView* libraryView() const { return libraryView_; }
  CameraSetupView* cameraSetup() const { return cameraSetup_; }

  // The least height the rows need at `width` (a wrapping status takes more lines when it is
  // narrower), not the ideal one: the window's scroll area holds the content at this height
  // however short the screen, and the ideal (two full rows of cards) would make a 1366 x 768
  // laptop scroll for nothing.
  int heightForWidth(int width) const override;

  // Asks for camera access; the answer, on any thread, connects the feed on the main thread or
  // shows the refusal as the feeder's status.
  void requestCameraAccess();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Tab goes through the controls in the order a person reads them: the live section's rows
  // top to bottom, then the cards, then the camera rows.
  void orderFocusChain();

  std::unique_ptr<model::AppModel> model_;
  CommandActions* commands_ = nullptr;
  LiveVideoTab* liveVideoTab_ = nullptr;
  LibraryView* libraryView_ = nullptr;
  CameraSetupView* cameraSetup_ = nullptr;
  bool appeared_ = false;
  // Last, so that it goes first: the access check ends while the model it reports to still lives.
  capture::AccessRequest accessRequest_;
  // How the access answer reaches the main thread. Last, so it closes first.
  dispatch::MainThreadInbox inbox_;
};

}  // namespace tamberlo::shell
